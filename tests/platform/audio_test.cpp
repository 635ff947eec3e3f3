// Audio: mp3 decoding, request decoding, and sources timed by the virtual
// clock (end of clip, loop, pitch, pause), the listener and the source list.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "engine_fixture.h"
#include "platform/log.h"
#include "platform/request.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;

const std::string kSounds = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/";

std::vector<uint8_t> ReadFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AudioClipTest, DecodesMp3WithTheFilesFormatAndLength) {
  struct Case {
    const char* file;
    int channels;
    int frequency;
    float seconds;  // of the source before encoding
  };
  for (Case c : {Case{"tone-mono-22k.mp3", 1, 22050, 0.5f}, Case{"tone-stereo-44k.mp3", 2, 44100, 0.5f}}) {
    SCOPED_TRACE(c.file);
    auto clip = AudioClip::FromMp3(ReadFixture(kSounds + c.file), c.file);
    EXPECT_EQ(clip->Name(), c.file);
    EXPECT_EQ(clip->Channels(), c.channels);
    EXPECT_EQ(clip->Frequency(), c.frequency);
    EXPECT_EQ(clip->Pcm().size(), clip->Samples() * static_cast<size_t>(c.channels));
    EXPECT_FLOAT_EQ(clip->Length(), static_cast<float>(clip->Samples()) / c.frequency);
    // The encoder's delay and padding may add up to a few frames of 1152
    // samples; nothing may be lost.
    EXPECT_GE(clip->Length(), c.seconds - 1e-4f);
    EXPECT_LE(clip->Length(), c.seconds + 3 * 1152.0f / c.frequency);
    // A tone, not silence.
    auto [lo, hi] = std::minmax_element(clip->Pcm().begin(), clip->Pcm().end());
    EXPECT_LT(*lo, -8000);
    EXPECT_GT(*hi, 8000);
  }
}

// The error lines logged while `f` runs.
template <class F>
std::vector<std::string> ErrorsLoggedBy(F&& f) {
  std::vector<std::string> errors;
  Log::SetSink([&](bool error, std::string_view line) {
    if (error) errors.emplace_back(line);
  });
  try {
    f();
  } catch (...) {
    Log::Reset();
    throw;
  }
  Log::Reset();
  return errors;
}

std::vector<uint8_t> Concatenated(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

// A file cut short still decodes what it has, and says so: the stereo file
// carries a frame count in its first frame (cut at a frame boundary it is
// found short by that count); the mono file has none, so only a cut inside a
// frame shows.
TEST(AudioClipTest, TruncatedFileDecodesWhatItHasAndIsLogged) {
  struct Case {
    const char* file;
    size_t keep;  // bytes kept; 0: half of the file
  } cases[] = {{"tone-stereo-44k.mp3", 0}, {"tone-stereo-44k.mp3", 3500}, {"tone-mono-22k.mp3", 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.keep));
    auto bytes = ReadFixture(kSounds + c.file);
    auto whole = AudioClip::FromMp3(bytes, "whole");
    bytes.resize(c.keep ? c.keep : bytes.size() / 2);
    std::shared_ptr<AudioClip> cut;
    auto errors = ErrorsLoggedBy([&] { cut = AudioClip::FromMp3(bytes, "Show.mp3"); });
    EXPECT_LT(cut->Length(), whole->Length() * 0.75f);
    EXPECT_GT(cut->Length(), whole->Length() * 0.25f);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Show.mp3"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("cut off"), std::string::npos) << errors[0];
  }
}

TEST(AudioClipTest, WholeFilesLogNothing) {
  auto mono = ReadFixture(kSounds + "tone-mono-22k.mp3");
  std::vector<uint8_t> tag = {'T', 'A', 'G'};
  tag.resize(128, ' ');
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"stereo", ReadFixture(kSounds + "tone-stereo-44k.mp3")},
      {"mono", mono},
      {"mono with a tag at its end", Concatenated(mono, tag)},
      {"mono followed by zeros", Concatenated(mono, std::vector<uint8_t>(50, 0))},
      {"mono twice", Concatenated(mono, mono)},
  };
  for (auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    auto errors = ErrorsLoggedBy([&] { AudioClip::FromMp3(bytes, "Show.mp3"); });
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
}

TEST(AudioClipTest, AFormatChangeMidStreamIsRefused) {
  auto stereo = ReadFixture(kSounds + "tone-stereo-44k.mp3");
  auto mono = ReadFixture(kSounds + "tone-mono-22k.mp3");
  struct Case {
    std::vector<uint8_t> bytes;
    const char* change;
  } cases[] = {
      {Concatenated(stereo, mono), "from 44100 Hz stereo to 22050 Hz mono"},
      {Concatenated(mono, stereo), "from 22050 Hz mono to 44100 Hz stereo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    try {
      AudioClip::FromMp3(c.bytes, "Show.mp3");
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot decode Show.mp3 as mp3: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.change), std::string::npos) << e.what();
    }
  }
}

// A file of a few megabytes can hold hours of small frames: decoding stops
// at the ceiling instead of filling memory.
TEST(AudioClipTest, MoreThanTenMinutesOfAudioIsRefused) {
  const auto mono = ReadFixture(kSounds + "tone-mono-22k.mp3");
  const auto once = AudioClip::FromMp3(mono, "once");
  std::vector<uint8_t> longer;
  while (once->Length() * static_cast<float>(longer.size() / mono.size()) < 610.0f)
    longer.insert(longer.end(), mono.begin(), mono.end());
  try {
    AudioClip::FromMp3(longer, "Show.mp3");
    ADD_FAILURE() << "decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot decode Show.mp3 as mp3: more than 600 s of audio"),
              std::string::npos)
        << e.what();
  }
}

TEST(AudioClipTest, BytesThatAreNotMp3Throw) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::string text = "<targets><target name=\"Rex_0\"/></targets>\n";
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", std::vector<uint8_t>(text.begin(), text.end())},
      {"noise", noise},
      {"model package", ReadFixture(std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/cube.pak3d")},
  };
  for (auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    try {
      AudioClip::FromMp3(bytes, "Show.mp3");
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot decode Show.mp3 as mp3: "), std::string::npos) << e.what();
    }
  }
}

TEST(AudioClipTest, DecodesFinishedRequestsAndNamesTheUrlInErrors) {
  std::string good = "file://" + kSounds + "tone-mono-22k.mp3";
  auto request = Request::Get(good);
  request->Wait();
  auto clip = DecodeAudioClip(*request);
  EXPECT_EQ(clip->Name(), "tone-mono-22k");
  EXPECT_EQ(clip->Channels(), 1);

  for (std::string url : {"file://" + kSounds + "missing.mp3",
                          "file://" + std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/cube.pak3d"}) {
    SCOPED_TRACE(url);
    auto r = Request::Get(url);
    r->Wait();
    try {
      DecodeAudioClip(*r);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    }
  }
}

// ---- sources ---------------------------------------------------------------------

constexpr float kStep = 0.125f;

class AudioSourceTest : public EngineTest {
 protected:
  AudioSourceTest() : scene(StartScene("Main")), listener(scene.CreateObject("Listener")) {
    listener.AddComponent<AudioListener>();
    source = &listener.AddComponent<AudioSource>();
  }
  // A silent clip of `seconds` at 64 samples a second.
  static std::shared_ptr<AudioClip> Clip(float seconds, std::string name = "clip") {
    return std::make_shared<AudioClip>(std::move(name), 1, 64, std::vector<int16_t>(static_cast<size_t>(seconds * 64)));
  }
  void Step(int n = 1) { Frames(n, kStep); }

  Scene& scene;
  SceneObject& listener;
  AudioSource* source = nullptr;
};

TEST_F(AudioSourceTest, PlaysUntilItsPositionReachesTheClipLength) {
  struct Case {
    float pitch;
    bool loop;
    int framesPlaying;  // frames after which the 0.5 s clip still plays
  };
  for (Case c : {Case{1, false, 3}, Case{2, false, 1}, Case{0.5f, false, 7}, Case{1, true, 40}, Case{2, true, 40}}) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << (c.loop ? " loop" : ""));
    source->SetClip(Clip(0.5f, "tone" + std::to_string(c.pitch)));
    source->pitch = c.pitch;
    source->loop = c.loop;
    source->Play();
    EXPECT_TRUE(source->IsPlaying());
    Step(c.framesPlaying);
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_LT(source->Time(), 0.5f);
    Step();
    EXPECT_EQ(source->IsPlaying(), c.loop);
    source->Stop();
  }
}

TEST_F(AudioSourceTest, LoopWrapsThePosition) {
  source->SetClip(Clip(0.5f));
  source->loop = true;
  source->Play();
  Step(5);
  EXPECT_FLOAT_EQ(source->Time(), kStep);
  source->pitch = 3;
  Step();  // 0.125 + 0.375
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
  EXPECT_TRUE(source->IsPlaying());
}

TEST_F(AudioSourceTest, PauseHoldsThePositionAndStopRewinds) {
  source->SetClip(Clip(1.0f));
  source->Play();
  Step(2);
  source->Pause();
  EXPECT_FALSE(source->IsPlaying());
  EXPECT_TRUE(source->IsPaused());
  Step(20);
  EXPECT_FLOAT_EQ(source->Time(), 2 * kStep);
  source->UnPause();
  EXPECT_TRUE(source->IsPlaying());
  Step();
  EXPECT_FLOAT_EQ(source->Time(), 3 * kStep);
  source->Stop();
  EXPECT_FALSE(source->IsPlaying());
  EXPECT_FALSE(source->IsPaused());
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
}

TEST_F(AudioSourceTest, PlayRestartsAndANewClipStops) {
  source->SetClip(Clip(1.0f));
  source->Play();
  Step(3);
  source->Play();
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
  EXPECT_TRUE(source->IsPlaying());
  source->SetClip(Clip(1.0f, "other"));
  EXPECT_FALSE(source->IsPlaying());
  EXPECT_EQ(source->Clip()->Name(), "other");
}

TEST_F(AudioSourceTest, NothingPlaysWithoutAClipOrOnADisabledSource) {
  source->Play();
  EXPECT_FALSE(source->IsPlaying());

  source->SetClip(Clip(1.0f));
  source->SetEnabled(false);
  source->Play();
  EXPECT_FALSE(source->IsPlaying());

  source->SetEnabled(true);
  source->Play();
  ASSERT_TRUE(source->IsPlaying());
  listener.SetActive(false);  // disabling stops it
  listener.SetActive(true);
  EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioSourceTest, SourceStartedDuringAFrameBeginsWithTheNext) {
  source->SetClip(Clip(1.0f));
  auto& driver = scene.CreateObject("Driver").AddComponent<Recorder>(trace, "driver");
  bool started = false;
  driver.onFrameHook = [&](Recorder&) {
    if (!started) source->Play();
    started = true;
  };
  Step();
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
  Step();
  EXPECT_FLOAT_EQ(source->Time(), kStep);
}

TEST_F(AudioSourceTest, SourceStartedEarlyInAFrameAlsoBeginsWithTheNext) {
  // A handler of the frame's first phase that runs before the device.
  engine.reset();
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  AudioSource* early = nullptr;
  bool started = false;
  engine->AddPhaseHandler(FramePhase::Input, [&] {
    if (early && !started) early->Play();
    started = early != nullptr;
  });
  early = &next.CreateObject("Listener").AddComponent<AudioSource>();
  early->SetClip(Clip(1.0f));
  Step();
  ASSERT_TRUE(early->IsPlaying());
  EXPECT_FLOAT_EQ(early->Time(), 0.0f);
  Step();
  EXPECT_FLOAT_EQ(early->Time(), kStep);
}

TEST_F(AudioSourceTest, SourcesAndListenersAreListedWhileTheyLive) {
  SceneObject& other = scene.CreateObject("Other");
  auto& second = other.AddComponent<AudioSource>();
  EXPECT_EQ(Audio::Sources(), (std::vector<AudioSource*>{source, &second}));
  SceneObject::Destroy(&other);
  Step();
  EXPECT_EQ(Audio::Sources(), (std::vector<AudioSource*>{source}));
  ASSERT_EQ(Audio::Listeners().size(), 1u);
}

TEST_F(AudioSourceTest, FirstListenerSkipsInactiveObjects) {
  AudioListener* first = listener.GetComponent<AudioListener>();
  SceneObject& backup = scene.CreateObject("Backup");
  auto& second = backup.AddComponent<AudioListener>();
  EXPECT_EQ(Audio::FirstListener(), first);
  first->SetEnabled(false);  // found all the same: the finder enables it
  EXPECT_EQ(Audio::FirstListener(), first);
  listener.SetActive(false);
  EXPECT_EQ(Audio::FirstListener(), &second);
  SceneObject::Destroy(&backup);
  EXPECT_EQ(Audio::FirstListener(), nullptr);
}

TEST_F(AudioSourceTest, DeviceDrivesEveryLiveSource) {
  class CountingDevice : public AudioDevice {
   public:
    explicit CountingDevice(int& updates) : updates_(updates) {}
    std::string Name() const override { return "counting"; }
    void Update(const std::vector<AudioSource*>& sources, float dt, unsigned long frame) override {
      ++updates_;
      NullAudioDevice().Update(sources, dt, frame);
    }

   private:
    int& updates_;
  };
  int updates = 0;
  EXPECT_EQ(Audio::Device().Name(), "null");
  RestartEngine(Backends{.audio = std::make_shared<CountingDevice>(updates)});
  EXPECT_EQ(Audio::Device().Name(), "counting");
  StartScene("counted");
  updates = 0;
  source = &engine->ActiveScene()->CreateObject("speaker").AddComponent<AudioSource>();
  source->SetClip(Clip(1.0f));
  source->Play();
  Step(3);
  EXPECT_EQ(updates, 3);
  EXPECT_FLOAT_EQ(source->Time(), 3 * kStep);
}

}  // namespace
}  // namespace quandelle
