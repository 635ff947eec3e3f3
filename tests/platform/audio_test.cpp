// Audio: mp3 decoding, request decoding, and sources timed by the virtual
// clock (end of clip, loop, pitch, pause), the listener and the source list.
#include "platform/media/audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "../support/temp_path.h"
#include "engine_fixture.h"
#include "platform/media/background.h"
#include "platform/core/log.h"
#include "platform/net/request.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;

const std::string kSounds = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/";

// Reads a whole file as bytes. A missing file is reported with EXPECT, because ASSERT cannot be
// used in a function that returns a value; the caller then goes on with an empty vector.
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
    // Samples counts per channel while Pcm holds the channels interleaved, so the stereo clip has
    // twice as many values as samples.
    EXPECT_EQ(clip->Pcm().size(), clip->Samples() * static_cast<size_t>(c.channels));
    EXPECT_FLOAT_EQ(clip->Length(), static_cast<float>(clip->Samples()) / c.frequency);
    // The encoder's delay and padding may add up to a few frames of 1152
    // samples; nothing may be lost.
    EXPECT_GE(clip->Length(), c.seconds - 1e-4f);
    // Three frames are 3456 samples: about 0.157 s at 22050 Hz and 0.078 s at 44100 Hz.
    EXPECT_LE(clip->Length(), c.seconds + 3 * 1152.0f / c.frequency);
    // A tone, not silence.
    auto [lo, hi] = std::minmax_element(clip->Pcm().begin(), clip->Pcm().end());
    // The samples are 16-bit, so 8000 is about a quarter of full scale; decoding noise around zero
    // would not reach it.
    EXPECT_LT(*lo, -8000);
    EXPECT_GT(*hi, 8000);
  }
}

// The error lines logged while `f` runs.
template <class F>
std::vector<std::string> ErrorsLoggedBy(F&& f) {
  // Collects through a sink that refers to this local vector, so the sink has to be taken out
  // again before the function is left.
  std::vector<std::string> errors;
  Log::SetSink([&](bool error, std::string_view line) {
    // The line arrives as a view and is copied into a string, since it need not outlive the call.
    if (error) errors.emplace_back(line);
  });
  // The sink must go on the failing way out too: left in place, it would write to a vector that no
  // longer exists. The exception itself is passed on to the caller.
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
    // A `keep` of 0 stands for half the file, whose size is known only after it has been read.
    bytes.resize(c.keep ? c.keep : bytes.size() / 2);
    std::shared_ptr<AudioClip> cut;
    auto errors = ErrorsLoggedBy([&] { cut = AudioClip::FromMp3(bytes, "Show.mp3"); });
    // The bounds are loose because bytes do not map exactly to samples; they show that something
    // was lost and that a good part was still decoded.
    EXPECT_LT(cut->Length(), whole->Length() * 0.75f);
    EXPECT_GT(cut->Length(), whole->Length() * 0.25f);
    // One line for the whole file, however the cut falls, and it gives the name of the sound.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Show.mp3"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("cut off"), std::string::npos) << errors[0];

    // Decoded for a worker, the same line comes back instead of being logged.
    DecodedAudio quiet;
    // The second argument becomes the clip's name, the third is the name used in the messages.
    // Decoding this way touches no log, so a worker can do it and leave the logging to the main
    // thread.
    EXPECT_TRUE(ErrorsLoggedBy([&] { quiet = AudioClip::DecodeMp3(bytes, "Show", "Show.mp3"); }).empty());
    EXPECT_EQ(quiet.cutOffLine, errors[0]);
    EXPECT_EQ(quiet.clip->Name(), "Show");
    // Both ways of decoding must give the same samples, not just the same message.
    EXPECT_EQ(quiet.clip->Pcm(), cut->Pcm());
  }
}

TEST(AudioClipTest, WholeFilesLogNothing) {
  auto mono = ReadFixture(kSounds + "tone-mono-22k.mp3");
  // An ID3v1 tag is 128 bytes at the end of the file beginning with "TAG". It is not audio, so the
  // bytes left after the last frame must not count as a frame cut off.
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
    // The streamed part is evaluated only when the check fails, and then `errors` has a first
    // element.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(AudioClip::DecodeMp3(bytes, "Show", "Show.mp3").cutOffLine, "");
  }
}

// A clip has a single channel count and frequency, so a stream that changes them cannot be put
// into one. Both orders are tried, so going down and going up are refused alike.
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
      // Reached only if the decoder accepted the stream; without it, a missing exception would
      // pass unnoticed.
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
  // The integer division gives the number of whole copies so far. Copies are added until their
  // lengths make 610 s, which is 10 s past the limit of 600 s.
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
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::string text = "<targets><target name=\"Rex_0\"/></targets>\n";
  // Each input has to end in the same kind of exception with the name in it, from no bytes at all
  // to a binary file of another format.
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
  // Waits until the request has finished, because DecodeAudioClip takes a finished one.
  request->Wait();
  auto clip = DecodeAudioClip(*request);
  // The clip is named after the file in the URL, without folder and extension.
  EXPECT_EQ(clip->Name(), "tone-mono-22k");
  EXPECT_EQ(clip->Channels(), 1);

  // One request fails in reading, the other succeeds but is not mp3. In both cases the error must
  // name the URL, so that a caller need not add it.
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

// ---- audio clip requests --------------------------------------------------------

namespace fs = std::filesystem;

// Audio clip requests of the engine's workers for files in a folder of the
// test's own, so that no clip that another test decoded is shared.
class AudioClipRequestTest : public EngineTest {
 protected:
  // Starts from an empty folder: whatever an earlier run may have left under this name is removed
  // first.
  AudioClipRequestTest() : dir(quandelle::testing::UniqueTempPath("quandelle_clip_request")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~AudioClipRequestTest() override { fs::remove_all(dir); }

  // Writes `bytes` to `file` in the folder; returns its URL.
  std::string Place(const std::vector<uint8_t>& bytes, const std::string& file = "Show.mp3") {
    // The stream is a temporary, so it is closed and its data written by the end of this
    // statement, before the URL is handed out. An existing file is replaced, which the test of a
    // changed file relies on.
    std::ofstream(dir / file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "file://" + (dir / file).string();
  }
  // Requests a clip and blocks until it is there. A failure is recorded but does not end the test,
  // so callers check the result for null.
  std::shared_ptr<AudioClip> Load(const std::string& url) {
    auto request = Request::GetAudioClip(url, Request::On(*engine));
    request->Wait();
    EXPECT_FALSE(request->Failed()) << request->Error();
    return request->TakeAudioClip();
  }
  // The stereo tone cut in its middle: it decodes with a "cut off" line.
  static std::vector<uint8_t> CutTone() {
    auto bytes = ReadFixture(kSounds + "tone-stereo-44k.mp3");
    bytes.resize(bytes.size() / 2);
    return bytes;
  }

  fs::path dir;
};

// The worker decodes and logs nothing; the clip and its "cut off" line come
// on the main thread, from the frame after, when the clip is taken.
TEST_F(AudioClipRequestTest, DecodesInItsWorkerAndLogsWhenTheClipIsTaken) {
  const std::string url = Place(CutTone());
  auto request = Request::GetAudioClip(url, Request::On(*engine));
  // Waits for the workers without running a frame. The result exists by now, but the request still
  // counts as unfinished and hands out nothing.
  BackgroundWork::WaitIdle();  // read and decoded
  EXPECT_FALSE(request->IsDone());
  EXPECT_EQ(request->TakeAudioClip(), nullptr);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The frame is what makes the finished work visible on the main thread.
  Frame();
  ASSERT_TRUE(request->IsDone());
  EXPECT_FALSE(request->Failed()) << request->Error();
  EXPECT_EQ(request->StatusCode(), 200);
  EXPECT_TRUE(request->Bytes().empty());  // decoded, not kept
  EXPECT_TRUE(errors.empty()) << "logged before the clip was taken: " << errors.front();

  // Taking the clip is the moment its stored "cut off" line is logged, so a request whose clip is
  // not taken stays silent.
  auto clip = request->TakeAudioClip();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->Name(), "Show");
  EXPECT_EQ(clip->Channels(), 2);
  ASSERT_EQ(errors.size(), 1u);
  // Position 0 means that the line begins with this text; here the sound is named by its full URL.
  EXPECT_EQ(errors[0].find("sound " + url + " is cut off: "), 0u) << errors[0];
  // The first call moved the clip out of the request, so a second gets null and logs nothing more.
  EXPECT_EQ(request->TakeAudioClip(), nullptr) << "handed over twice";
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(AudioClipRequestTest, FailuresNameTheUrlAndHandOverNothing) {
  // Covers each stage that can fail: opening, reading (a folder is not a readable file) and
  // decoding. The decoder's part of the message uses the short name "empty" or "cube", while the
  // whole error still names the URL.
  struct Case {
    std::string url;
    const char* cause;
  } cases[] = {
      {"file://" + (dir / "missing.mp3").string(), "cannot open"},
      {"file://" + dir.string(), "cannot read"},
      {Place({}, "empty.mp3"), "cannot decode empty as mp3: the file is empty"},
      {Place(ReadFixture(std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/cube.pak3d"), "cube.mp3"),
       "cannot decode cube as mp3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Request::GetAudioClip(c.url, Request::On(*engine));
    request->Wait();
    ASSERT_TRUE(request->Failed());
    EXPECT_NE(request->Error().find(c.url), std::string::npos) << request->Error();
    EXPECT_NE(request->Error().find(c.cause), std::string::npos) << request->Error();
    EXPECT_EQ(request->TakeAudioClip(), nullptr);
  }
  // Failures are reported through the request alone; whoever made it decides whether to log them.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(AudioClipRequestTest, RequestsForTheSameFileShareOneClipWhileItLives) {
  const std::string url = Place(CutTone());
  // In flight at once: one worker decodes, the others wait for it.
  std::vector<std::shared_ptr<Request>> requests;
  // All eight are started before the first Wait, so they can overlap in the workers.
  for (int i = 0; i < 8; ++i) requests.push_back(Request::GetAudioClip(url, Request::On(*engine)));
  std::vector<std::shared_ptr<AudioClip>> clips;
  for (auto& r : requests) {
    r->Wait();
    ASSERT_FALSE(r->Failed()) << r->Error();
    clips.push_back(r->TakeAudioClip());
    ASSERT_NE(clips.back(), nullptr);
    // Compares pointers, not samples: the requests must hand out one and the same object.
    EXPECT_EQ(clips.back(), clips.front());
  }
  // Each request says what a decoding of its own would have said.
  ASSERT_EQ(errors.size(), clips.size());
  // The "cut off" line has to be kept with the shared clip; otherwise only the request that
  // decoded it could log it.
  for (const auto& e : errors) EXPECT_EQ(e, errors.front());

  // A later request while the clip is held shares it too.
  EXPECT_EQ(Load(url), clips.front());

  // Held weakly: once the last holder lets go, the memory is given back.
  std::weak_ptr<AudioClip> shared = clips.front();
  // The requests are still alive here but have given up their clips, so these pointers were the
  // last holders. A cache with a strong pointer would keep the memory and fail the next check.
  clips.clear();
  EXPECT_TRUE(shared.expired());
  // The file has not changed, so this shows that an expired entry is decoded again instead of
  // giving null.
  auto again = Load(url);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Channels(), 2);
}

TEST_F(AudioClipRequestTest, AChangedFileIsDecodedAnew) {
  const std::string url = Place(ReadFixture(kSounds + "tone-mono-22k.mp3"));
  auto first = Load(url);
  ASSERT_NE(first, nullptr);

  // The same bytes with another modification time.
  const fs::path path = dir / "Show.mp3";
  // Five seconds are more than the coarse time stamps of some file systems, so the change is seen.
  // `first` is still held, so without a look at the file's time it would be shared.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  auto touched = Load(url);
  ASSERT_NE(touched, nullptr);
  EXPECT_NE(touched, first);
  EXPECT_EQ(touched->Pcm(), first->Pcm());

  // Other bytes under the same name.
  Place(ReadFixture(kSounds + "tone-stereo-44k.mp3"));
  // `first` and `touched` are both still held under this URL, and neither may be given for the new
  // contents.
  auto other = Load(url);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Channels(), 2);
  // The clip taken earlier keeps its own samples; a new decoding makes a new object and does not
  // refill the old one.
  EXPECT_EQ(first->Channels(), 1);
}

// ---- sources ---------------------------------------------------------------------

constexpr float kStep = 0.125f;

// Fixture of the source tests: one object carries both the listener and the source. No sound is
// heard; the checks are on the position, which moves with the virtual clock.
class AudioSourceTest : public EngineTest {
 protected:
  AudioSourceTest() : scene(StartScene("Main")), listener(scene.CreateObject("Listener")) {
    listener.AddComponent<AudioListener>();
    source = &listener.AddComponent<AudioSource>();
  }
  // A silent clip of `seconds` at 64 samples a second.
  static std::shared_ptr<AudioClip> Clip(float seconds, std::string name = "clip") {
    // 64 samples a second make the lengths exact in binary: 0.5 s are 32 samples. With rounded
    // lengths the frame in which a clip ends could shift by one.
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
  // The pitch multiplies the time that passes. At 2 a step covers 0.25 s and the clip ends in the
  // 2nd frame; at 0.5 it covers 0.0625 s and ends in the 8th. The looping cases go on for 40
  // frames.
  for (Case c : {Case{1, false, 3}, Case{2, false, 1}, Case{0.5f, false, 7}, Case{1, true, 40}, Case{2, true, 40}}) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << (c.loop ? " loop" : ""));
    source->SetClip(Clip(0.5f, "tone" + std::to_string(c.pitch)));
    source->pitch = c.pitch;
    source->loop = c.loop;
    source->Play();
    EXPECT_TRUE(source->IsPlaying());
    Step(c.framesPlaying);
    EXPECT_TRUE(source->IsPlaying());
    // While a source plays, its position stays below the length; a loop must wrap before this can
    // be read as 0.5.
    EXPECT_LT(source->Time(), 0.5f);
    Step();
    EXPECT_EQ(source->IsPlaying(), c.loop);
    // Ends the looping cases too, so that no source is still running when the next case sets its
    // clip.
    source->Stop();
  }
}

TEST_F(AudioSourceTest, LoopWrapsThePosition) {
  source->SetClip(Clip(0.5f));
  source->loop = true;
  source->Play();
  Step(5);
  // 5 steps are 0.625 s; less one round of 0.5 s this leaves 0.125 s.
  EXPECT_FLOAT_EQ(source->Time(), kStep);
  source->pitch = 3;
  // Lands exactly on the length of 0.5 s, which must count as the start of the next round and not
  // as a position of its own. The pitch was changed while playing and takes effect without a new
  // Play.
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
  // 20 steps are 2.5 s, longer than the whole clip: a pause that let time run on would have
  // reached the end.
  Step(20);
  EXPECT_FLOAT_EQ(source->Time(), 2 * kStep);
  source->UnPause();
  EXPECT_TRUE(source->IsPlaying());
  Step();
  EXPECT_FLOAT_EQ(source->Time(), 3 * kStep);
  // Unlike Pause, Stop gives up the position, so there is nothing left for UnPause to continue.
  source->Stop();
  EXPECT_FALSE(source->IsPlaying());
  EXPECT_FALSE(source->IsPaused());
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
}

TEST_F(AudioSourceTest, PlayRestartsAndANewClipStops) {
  source->SetClip(Clip(1.0f));
  source->Play();
  Step(3);
  // A source rewinds when played again, whereas Animation::Play on a running clip goes on.
  source->Play();
  EXPECT_FLOAT_EQ(source->Time(), 0.0f);
  EXPECT_TRUE(source->IsPlaying());
  // Changing the clip stops the source, so the new one has to be started with a Play of its own.
  source->SetClip(Clip(1.0f, "other"));
  EXPECT_FALSE(source->IsPlaying());
  EXPECT_EQ(source->Clip()->Name(), "other");
}

TEST_F(AudioSourceTest, NothingPlaysWithoutAClipOrOnADisabledSource) {
  source->Play();
  EXPECT_FALSE(source->IsPlaying());

  source->SetClip(Clip(1.0f));
  source->SetEnabled(false);
  // Play on a disabled source is dropped, not kept for later: it needs a second Play after
  // enabling.
  source->Play();
  EXPECT_FALSE(source->IsPlaying());

  source->SetEnabled(true);
  source->Play();
  ASSERT_TRUE(source->IsPlaying());
  // The object is off and on again without a frame between, so the source has to stop at the
  // moment of disabling, not when the device next updates.
  listener.SetActive(false);  // disabling stops it
  listener.SetActive(true);
  EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioSourceTest, SourceStartedDuringAFrameBeginsWithTheNext) {
  source->SetClip(Clip(1.0f));
  auto& driver = scene.CreateObject("Driver").AddComponent<Recorder>(trace, "driver");
  bool started = false;
  driver.onFrameHook = [&](Recorder&) {
    // Played just once: a second Play in the next frame would rewind the source and leave its time
    // at 0.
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
  // Made after the old engine is gone, together with the fixture's `scene`, `listener` and
  // `source`; the test goes on with objects of the new engine.
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  AudioSource* early = nullptr;
  bool started = false;
  // Added before the first audio component of this engine, so it comes ahead of the device's
  // update. It plays the source in the first frame after `early` is set and then leaves it alone.
  engine->AddPhaseHandler(FramePhase::Input, [&] {
    if (early && !started) early->Play();
    started = early != nullptr;
  });
  early = &next.CreateObject("Listener").AddComponent<AudioSource>();
  early->SetClip(Clip(1.0f));
  Step();
  ASSERT_TRUE(early->IsPlaying());
  // The device updates later in the same frame but must not count that frame for a source that
  // started in it.
  EXPECT_FLOAT_EQ(early->Time(), 0.0f);
  Step();
  EXPECT_FLOAT_EQ(early->Time(), kStep);
}

TEST_F(AudioSourceTest, SourcesAndListenersAreListedWhileTheyLive) {
  SceneObject& other = scene.CreateObject("Other");
  auto& second = other.AddComponent<AudioSource>();
  // The sources are listed in the order they were made.
  EXPECT_EQ(Audio::Of(*engine).Sources(), (std::vector<AudioSource*>{source, &second}));
  SceneObject::Destroy(&other);
  // The frame completes the destruction; the list must then have dropped the pointer, since the
  // device goes through it.
  Step();
  EXPECT_EQ(Audio::Of(*engine).Sources(), (std::vector<AudioSource*>{source}));
  ASSERT_EQ(Audio::Of(*engine).Listeners().size(), 1u);
}

TEST_F(AudioSourceTest, FirstListenerSkipsInactiveObjects) {
  AudioListener* first = listener.GetComponent<AudioListener>();
  SceneObject& backup = scene.CreateObject("Backup");
  auto& second = backup.AddComponent<AudioListener>();
  EXPECT_EQ(Audio::Of(*engine).FirstListener(), first);
  first->SetEnabled(false);  // found all the same: the finder enables it
  EXPECT_EQ(Audio::Of(*engine).FirstListener(), first);
  // An inactive object takes its listener out of the search, while the disabled component above
  // did not.
  listener.SetActive(false);
  EXPECT_EQ(Audio::Of(*engine).FirstListener(), &second);
  // No frame follows before the check: a listener counts as gone as soon as its object is marked
  // for destruction. The other one is still on an inactive object, so nothing is found.
  SceneObject::Destroy(&backup);
  EXPECT_EQ(Audio::Of(*engine).FirstListener(), nullptr);
}

TEST_F(AudioSourceTest, DeviceDrivesEveryLiveSource) {
  // Counts its updates and leaves the work to the silent device. A new NullAudioDevice for each
  // call is enough, because the position is kept in the source.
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
  // Without a backend of its own, the engine uses the silent device.
  EXPECT_EQ(Audio::Of(*engine).Device().Name(), "null");
  // Replaces the engine, so the fixture's `scene`, `listener` and `source` are no longer valid;
  // `source` is set anew below.
  RestartEngine(Backends{.audio = std::make_shared<CountingDevice>(updates)});
  EXPECT_EQ(Audio::Of(*engine).Device().Name(), "counting");
  StartScene("counted");
  // Set back after the scene has started, so that updates during the start do not count.
  updates = 0;
  source = &engine->ActiveScene()->CreateObject("speaker").AddComponent<AudioSource>();
  source->SetClip(Clip(1.0f));
  source->Play();
  Step(3);
  // One update per frame, whatever the number of sources, and with the delegation the position
  // moves on just as with the default device.
  EXPECT_EQ(updates, 3);
  EXPECT_FLOAT_EQ(source->Time(), 3 * kStep);
}

}  // namespace
}  // namespace quandelle
