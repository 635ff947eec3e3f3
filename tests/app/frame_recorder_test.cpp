// Recording played frames: the fast PNG files hold exactly the pictures
// handed over, every picture is written by the recorder's end however few
// places its queue has, and a file that cannot be written is logged.
#include "app/frame_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_path.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/view/image_codec.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

// A picture no filter predicts: every pixel its own colour.
RgbImage Noise(int width, int height, int seed) {
  RgbImage image(width, height);
  // Unsigned arithmetic wraps modulo 2^32, so one seed gives the same picture on each run, and
  // seed 0 still starts from 1.
  uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The low bits of a generator like this repeat after short periods, so the colour comes from
      // the top three bytes.
      image.SetPixel(x, y, {uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8)});
    }
  return image;
}

RgbImage ReadPicture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no bytes to decode, so the queue test asserts that the file
  // exists before it reads it.
  return ImageCodec::Decode({std::istreambuf_iterator<char>(in), {}});
}

class FrameRecorderTest : public ::testing::Test {
 protected:
  FrameRecorderTest() : folder(testing::UniqueTempPath("recorder")) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    Log::SetSink([this](bool error, std::string_view line) {
      if (error) errors.emplace_back(line);
    });
  }
  ~FrameRecorderTest() override {
    // The sink writes into errors through this fixture, so it has to go before the members do.
    Log::Reset();
    fs::remove_all(folder);
  }

  fs::path folder;
  std::vector<std::string> errors;
};

TEST_F(FrameRecorderTest, TheFileHoldsThePictureExactly) {
  // Rows of 111 bytes, a single pixel, and a picture whose pixels were never set: noise and
  // uniform content both have to survive the round trip.
  for (const RgbImage& image : {Noise(37, 11, 1), Noise(1, 1, 2), RgbImage(64, 8)}) {
    SCOPED_TRACE(std::to_string(image.Width()) + " x " + std::to_string(image.Height()));
    std::vector<uint8_t> png = FrameRecorder::EncodePng(image);
    EXPECT_EQ(ImageCodec::Decode(png).Data(), image.Data());
  }
  EXPECT_THROW(FrameRecorder::EncodePng(RgbImage()), std::runtime_error);
}

TEST_F(FrameRecorderTest, EveryPictureHandedOverIsWrittenByTheEnd) {
  std::vector<RgbImage> pictures;
  for (int i = 0; i < 12; ++i) pictures.push_back(Noise(40, 30, i));
  {
    // One place in the queue: handing over waits for the encoder.
    FrameRecorder recorder(folder.string(), 2, 1);
    // Frame numbers start at 1, so pictures[0] becomes frame-000001.png.
    for (size_t i = 0; i < pictures.size(); ++i) recorder.Record(i + 1, pictures[i]);
  }
  // The block above has closed, and the recorder's destructor with it has finished the queue.
  // Looking for the files any earlier would race the encoder.
  for (size_t i = 0; i < pictures.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", i + 1);
    ASSERT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(ReadPicture(folder / name).Data(), pictures[i].Data()) << name;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(FrameRecorderTest, AttachedItRecordsEveryNthFrameTheScreenDrew) {
  {
    FrameRecorder recorder(folder.string());
    // Declared after the recorder, so the engine it is attached to is destroyed first and the
    // recorder finishes its files last.
    Engine engine;
    engine.RegisterScene("empty", [](Scene&) {});
    engine.StartWith("empty");
    recorder.Attach(engine, 3);
    // Seven frames at every third one give 3 and 6. The files carry the frame's number, not a
    // running count of pictures.
    for (int i = 0; i < 7; ++i) engine.RunFrame(1.0f / 60);
  }
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
  // A directory iterator promises no order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-000003.png", "frame-000006.png"}));
  EXPECT_EQ(ReadPicture(folder / "frame-000003.png").Width(), 1280);
}

TEST_F(FrameRecorderTest, AFileThatCannotBeWrittenIsLogged) {
  {
    // The fixture creates only its own folder, so this subfolder does not exist and opening the
    // file in it fails.
    FrameRecorder recorder((folder / "missing").string(), 1);
    recorder.Record(5, Noise(4, 4, 5));
  }
  // Read after the recorder has ended, when the one picture has been tried and its failure logged.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "cannot write recorded frame " + (folder / "missing" / "frame-000005.png").string());
}

}  // namespace
}  // namespace quandelle
