// PNG and JPEG encoding of RGB images, checked by decoding the files again.
#include "platform/view/image_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/media/background.h"
#include "platform/core/worker_pool.h"

namespace quandelle {
namespace {

// A picture with a distinct colour in every pixel.
RgbImage Gradient(int width, int height) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y, {static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                            static_cast<uint8_t>(y * 255 / std::max(1, height - 1)), static_cast<uint8_t>((x + y) % 256)});
  return image;
}

// Four flat quarters, which a JPEG keeps close to their colours.
RgbImage Quarters(int width, int height) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool right = x >= width / 2, top = y >= height / 2;
      image.SetPixel(x, y, right ? (top ? Rgb8{240, 20, 20} : Rgb8{20, 200, 40})
                                 : (top ? Rgb8{30, 40, 220} : Rgb8{250, 250, 250}));
    }
  return image;
}

TEST(ImageCodecTest, PngKeepsEveryPixelAndTheOrientation) {
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {64, 48}, {17, 31}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    RgbImage image = Gradient(w, h);
    std::vector<uint8_t> png = ImageCodec::EncodeToPNG(image);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    RgbImage back = ImageCodec::Decode(png);
    EXPECT_EQ(back.Width(), w);
    EXPECT_EQ(back.Height(), h);
    EXPECT_EQ(back.Data(), image.Data());
  }
}

TEST(ImageCodecTest, JpegIsAJpegFileCloseToThePicture) {
  const std::pair<int, int> sizes[] = {{1280, 720}, {320, 200}, {15, 9}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    RgbImage image = Quarters(w, h);
    std::vector<uint8_t> jpg = ImageCodec::EncodeToJPG(image);
    ASSERT_GE(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);  // start of image
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
    EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);  // end of image
    RgbImage back = ImageCodec::Decode(jpg);
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), h);
    // The middle of each quarter, away from the edges that blur; a tiny
    // picture is all edges, so only its size is checked.
    if (w < 64) continue;
    for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
      int x = static_cast<int>(fx * w), y = static_cast<int>(fy * h);
      Rgb8 want = image.GetPixel(x, y), got = back.GetPixel(x, y);
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_NEAR(got.r, want.r, 12);
      EXPECT_NEAR(got.g, want.g, 12);
      EXPECT_NEAR(got.b, want.b, 12);
    }
  }
}

TEST(ImageCodecTest, JpegQualityIsClampedAndTradesSizeForFidelity) {
  RgbImage image = Gradient(64, 64);
  std::vector<uint8_t> low = ImageCodec::EncodeToJPG(image, -5);
  std::vector<uint8_t> high = ImageCodec::EncodeToJPG(image, 1000);
  EXPECT_LT(low.size(), high.size());
  EXPECT_EQ(ImageCodec::Decode(low).Width(), 64);
  EXPECT_EQ(ImageCodec::Decode(high).Height(), 64);
}

TEST(ImageCodecTest, FailuresSayWhatFailed) {
  EXPECT_THROW(ImageCodec::EncodeToPNG(RgbImage()), std::runtime_error);
  EXPECT_THROW(ImageCodec::EncodeToJPG(RgbImage(0, 5)), std::runtime_error);
  const std::vector<std::vector<uint8_t>> bad = {{}, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, {0xFF, 0xD8, 0xFF}};
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes.size());
    try {
      ImageCodec::Decode(bytes);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("does not decode"), std::string::npos) << e.what();
    }
  }
}

// The encoding on a worker: counted as background work until it has ended;
// one whose caller has gone runs out on the pool, which joins its threads.
TEST(JpegEncodingTest, EncodesOnAWorkerAndEndsBeforeTheNextWaitForBackgroundWork) {
  WorkerPool pool(2, 1);
  RgbImage image = Quarters(320, 200);
  std::shared_ptr<JpegEncoding> kept = JpegEncoding::Start(pool, image);
  JpegEncoding::Start(pool, Quarters(640, 480));  // nobody waits for this one
  std::shared_ptr<JpegEncoding> failing = JpegEncoding::Start(pool, RgbImage(0, 5));
  BackgroundWork::WaitIdle();
  ASSERT_TRUE(kept->IsDone());
  ASSERT_TRUE(failing->IsDone());
  std::vector<uint8_t> bytes = kept->TakeBytes();
  EXPECT_EQ(bytes, ImageCodec::EncodeToJPG(image)) << "the same file as on the caller's thread";
  try {
    failing->TakeBytes();
    ADD_FAILURE() << "an empty picture encoded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("JPEG encoding of an empty 0 x 5 image"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quandelle
