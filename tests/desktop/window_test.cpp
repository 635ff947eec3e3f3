// `quandelle play` in a real X window on an X server of its own (Xvfb),
// used as a person would (tests/desktop/window_session.sh): the window
// shows what the offscreen renderer draws, answers clicks and the back key,
// plays the actor's speech through an audio device (SDL's disk driver, which
// writes the device's samples to a file) and ends with exit code 0 when the
// exit dialog is confirmed. Skipped where the X tools are not installed
// (scripts/install-deps installs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/media/audio.h"
#include "platform/desktop/window_host.h"
#include "platform/view/image_codec.h"
#include "platform/view/screen.h"
#include "../support/temp_path.h"

namespace quandelle::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 720;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::error_code ec;
    if (end > start && fs::exists(fs::path(dirs.substr(start, end - start)) / program, ec)) return true;
    start = end + 1;
  }
  return false;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

RgbImage ReadPicture(const fs::path& path) { return ImageCodec::Decode(ReadBytes(path)); }

bool Near(Rgb8 a, Rgb8 b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// X window coordinates count y from the top.
std::string XPoint(float x, float y) {
  return std::to_string(static_cast<int>(x)) + " " + std::to_string(kHeight - 1 - static_cast<int>(y));
}

// The last frame of a headless run of the demo book through the camera
// folder `camera`, the manual clicked through as in the window.
RgbImage HeadlessPicture(const fs::path& dir, const fs::path& camera) {
  fs::create_directories(dir);
  std::ofstream(dir / "run.scn") << "frames 120\nclick Btn_Manual_01\nclick Btn_Manual_02\nclick Btn_Manual_03\n"
                                    "frames 96\n";
  std::string command = std::string(QUANDELLE_BINARY) + " play --headless --content " + QUANDELLE_SOURCE_DIR +
                        "/demo --data " + (dir / "data").string() + " --storage " + (dir / "storage").string() +
                        " --camera " + camera.string() + " --script " + (dir / "run.scn").string() + " --record " +
                        (dir / "frames").string() + " --record-every 100 > " + (dir / "log.txt").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(dir / "log.txt");
  return ReadPicture(dir / "frames" / "frame-000200.png");
}

// Stretches of sound in interleaved float samples: where a 10 ms window
// holds a sample above `threshold`, gaps under 150 ms bridged.
struct Span {
  double begin = 0, end = 0;  // seconds
};
std::vector<Span> SoundSpans(const std::vector<float>& samples, int channels, int rate, float threshold) {
  std::vector<Span> spans;
  const size_t window = static_cast<size_t>(rate / 100) * channels;
  bool open = false;
  for (size_t w = 0; w + window <= samples.size(); w += window) {
    float peak = 0;
    for (size_t i = w; i < w + window; ++i) peak = std::max(peak, std::fabs(samples[i]));
    double t = static_cast<double>(w / channels) / rate, tEnd = t + 0.01;
    if (peak <= threshold) continue;
    if (open && t - spans.back().end < 0.15) {
      spans.back().end = tEnd;
    } else {
      spans.push_back({t, tEnd});
      open = true;
    }
  }
  return spans;
}

TEST(WindowTest, PlayInARealWindowShowsTheActorSpeaksAndQuitsThroughTheExitDialog) {
  for (const char* tool : {"xvfb-run", "Xvfb", "xauth", "xdotool", "xwd", "xwdtopnm", "pamcut"})
    if (!OnPath(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs xvfb, xauth, xdotool, x11-apps and netpbm)";

  const fs::path dir = UniqueTempPath("window");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path camera = fs::path(QUANDELLE_SOURCE_DIR) / "tests/fixtures/window/camera";
  const fs::path sound = dir / "sound.raw";

  // Where a person clicks: the manual's button (the middle, 110 px below the
  // centre), the Chinese-name button and the exit dialog's confirm.
  auto confirm = WindowHost::Layout(kWidth, kHeight).confirm;
  std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + sound.string() +
                        " xvfb-run -a -s '-screen 0 1280x720x24' " + QUANDELLE_SOURCE_DIR +
                        "/tests/desktop/window_session.sh " + QUANDELLE_BINARY + " " + QUANDELLE_SOURCE_DIR +
                        "/demo " + camera.string() + " " + dir.string() + " " + XPoint(640, 250) + " " +
                        XPoint(80, 520) + " " + XPoint(confirm.x + confirm.width / 2, confirm.y + confirm.height / 2) +
                        " > " + (dir / "session.txt").string() + " 2>&1";
  int rc = std::system(command.c_str());
  const std::string log = ReadText(dir / "log.txt");
  ASSERT_EQ(rc, 0) << ReadText(dir / "failure.txt") << ReadText(dir / "session.txt") << log;
  EXPECT_EQ(ReadText(dir / "rc"), "0\n") << log;
  EXPECT_NE(log.find("window: "), std::string::npos) << log;
  EXPECT_EQ(log.find("running headless"), std::string::npos) << log;
  EXPECT_NE(log.find("exit dialog confirmed: quitting"), std::string::npos) << log;
  EXPECT_NE(log.find("application quits"), std::string::npos) << log;

  // The window's picture as the X server shows it: the camera's picture,
  // the actor on its page and the panel, as the offscreen renderer draws the
  // same moment headless.
  RgbImage shot = ReadPicture(dir / "shot.ppm");
  ASSERT_EQ(shot.Width(), kWidth);
  ASSERT_EQ(shot.Height(), kHeight);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < shot.Data().size(); i += 3)
    colours.insert(uint32_t(shot.Data()[i]) << 16 | uint32_t(shot.Data()[i + 1]) << 8 | shot.Data()[i + 2]);
  EXPECT_GT(colours.size(), 2000u) << "the window's picture is nearly flat";

  RgbImage headless = HeadlessPicture(dir / "headless", camera);
  // The same run without a page in view (a white camera picture): where the
  // two differ is what a found page adds, the actor and the page drawn.
  fs::create_directories(dir / "white");
  {
    RgbImage white(640, 480);
    white.Fill({255, 255, 255});
    auto png = ImageCodec::EncodeToPNG(white);
    std::ofstream(dir / "white" / "white.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  RgbImage empty = HeadlessPicture(dir / "empty", dir / "white");
  ASSERT_EQ(headless.Width(), kWidth);
  int matching = 0, added = 0, addedMatching = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      bool same = Near(shot.GetPixel(x, y), headless.GetPixel(x, y), 40);
      matching += same;
      if (!Near(headless.GetPixel(x, y), empty.GetPixel(x, y), 40)) {
        ++added;
        addedMatching += same;
      }
    }
  const int pixels = kWidth * kHeight;
  EXPECT_GT(matching, pixels * 95 / 100) << matching << " of " << pixels << " pixels as drawn offscreen";
  EXPECT_GT(added, pixels / 20) << "the found page adds only " << added << " pixels offscreen";
  EXPECT_GT(addedMatching, added * 9 / 10) << addedMatching << " of the " << added
                                           << " pixels of the actor and its page as drawn offscreen";

  // The speech through the device: 48 kHz stereo floats, silent until the
  // click, then the Chinese name once, as long as its mp3 decodes, on both
  // channels alike and never at full scale.
  ASSERT_NE(log.find("sound: sdl (disk)"), std::string::npos) << log;
  auto bytes = ReadBytes(sound);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto clip = AudioClip::FromMp3(
      ReadBytes(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Datasets/Akonglong/Rex/Rex_ch.MP3"), "Rex_ch");
  // The clip at the device's rate, as the mixer resamples it (linearly).
  std::vector<float> decoded;
  const double step = static_cast<double>(clip->Frequency()) / 48000;
  for (double at = 0; at + 1 < static_cast<double>(clip->Samples()); at += step) {
    auto i = static_cast<size_t>(at);
    float x = clip->Pcm()[i * clip->Channels()], y = clip->Pcm()[(i + 1) * clip->Channels()];
    decoded.push_back((x + static_cast<float>(at - static_cast<double>(i)) * (y - x)) / 32768.0f);
  }
  auto spans = SoundSpans(samples, 2, 48000, 1e-3f);
  auto inFile = SoundSpans(decoded, 1, 48000, 1e-3f);
  ASSERT_EQ(spans.size(), 1u) << "stretches of sound: " << spans.size();
  ASSERT_FALSE(inFile.empty());
  const double heard = spans[0].end - spans[0].begin, audible = inFile.back().end - inFile.front().begin;
  EXPECT_NEAR(heard, audible, 0.05) << "the speech sounded " << heard << " s; the file has " << audible
                                    << " s of sound in " << clip->Length() << " s";
  float peak = 0, filePeak = 0, sideways = 0;
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    peak = std::max({peak, std::fabs(samples[i]), std::fabs(samples[i + 1])});
    sideways = std::max(sideways, std::fabs(samples[i] - samples[i + 1]));
  }
  for (float x : decoded) filePeak = std::max(filePeak, std::fabs(x));
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, filePeak * 0.9f) << "the speech came out quieter than the file";
  if (clip->Channels() == 1) {
    EXPECT_EQ(sideways, 0.0f) << "a mono clip differs between the channels";
  }
  // The speech is the file's: the recorded left channel against the clip,
  // their sounds' starts aligned to within 30 ms.
  double best = -1;
  const long offset = static_cast<long>(std::lround((spans[0].begin - inFile.front().begin) * 48000));
  for (long shift = offset - 1440; shift <= offset + 1440; shift += 2) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t k = 0; k < decoded.size(); k += 2) {
      long frame = shift + static_cast<long>(k);
      if (frame < 0 || static_cast<size_t>(frame) * 2 >= samples.size()) continue;
      double x = samples[static_cast<size_t>(frame) * 2], y = decoded[k];
      xy += x * y, xx += x * x, yy += y * y;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  EXPECT_GT(best, 0.95) << "the recorded speech does not follow the file";
  // A failed run's files stay for a look: the sound, the log, the pictures.
  if (HasFailure())
    std::cerr << "the run's files are in " << dir << "\n";
  else
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quandelle::testing
