// The mixer of the desktop sound device: looping, pitch by resampling,
// gain, voices that end or start again, and a sum that never clips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/desktop/audio_mixer.h"
#include "platform/core/engine.h"
#include "../support/temp_path.h"

namespace quandelle::testing {
namespace {

std::shared_ptr<AudioClip> Clip(std::vector<int16_t> pcm, int channels = 1, int frequency = 1000) {
  return std::make_shared<AudioClip>("clip", channels, frequency, std::move(pcm));
}

std::vector<float> Mix(AudioMixer& mixer, int frames) {
  std::vector<float> out(static_cast<size_t>(frames) * mixer.Channels());
  mixer.Mix(out.data(), frames);
  return out;
}

constexpr float kQuarter = 8192 / 32768.0f;

TEST(AudioMixerTest, ALoopingAndAPitchedSourceAreAddedSampleBySample) {
  AudioMixer mixer(1000, 1);
  // A loop of 10 frames at a quarter of full scale, and a ramp 0, 100, 200,
  // ... played at twice its speed.
  std::vector<int16_t> ramp;
  for (int i = 0; i < 40; ++i) ramp.push_back(static_cast<int16_t>(i * 100));
  int a = 0, b = 0;
  mixer.SetVoices({{&a, Clip(std::vector<int16_t>(10, 8192)), 0, 1, true, 1},
                   {&b, Clip(ramp), 0, 2, false, 1}});
  std::vector<float> out = Mix(mixer, 30);
  for (int i = 0; i < 30; ++i) {
    // The ramp at 2x reads every other sample and is done after 20 frames.
    float expected = kQuarter + (i < 20 ? (2 * i * 100) / 32768.0f : 0.0f);
    EXPECT_NEAR(out[i], expected, 1e-5f) << "frame " << i;
  }
  EXPECT_EQ(mixer.Sounding(), 1u);  // the loop goes on
}

TEST(AudioMixerTest, APitchBelowOneInterpolatesBetweenSamples) {
  AudioMixer mixer(1000, 1);
  int key = 0;
  mixer.SetVoices({{&key, Clip({0, 1000, 2000, 3000}), 0, 0.5f, false, 1}});
  std::vector<float> out = Mix(mixer, 6);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i] * 32768.0f, i * 500.0f, 0.5f) << i;
}

TEST(AudioMixerTest, ClipRateIsResampledToTheDeviceRateAndMonoFillsBothChannels) {
  AudioMixer mixer(2000, 2);
  int key = 0;
  // 1000 frames a second into 2000: every sample lasts two output frames.
  mixer.SetVoices({{&key, Clip({0, 2000, 4000}), 0, 1, false, 0.5f}});
  std::vector<float> out = Mix(mixer, 4);
  const float expected[] = {0, 500, 1000, 1500};  // halfway points, at half gain
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[2 * i] * 32768.0f, expected[i], 0.5f);
    EXPECT_EQ(out[2 * i], out[2 * i + 1]);
  }
}

TEST(AudioMixerTest, LoudVoicesTogetherDoNotClip) {
  AudioMixer mixer(1000, 1);
  int a = 0, b = 0, c = 0;
  auto loud = Clip(std::vector<int16_t>(100, 29000));
  mixer.SetVoices({{&a, loud, 0, 1, true, 1}, {&b, loud, 0, 1, true, 1}, {&c, loud, 0, 1, true, 1}});
  for (float v : Mix(mixer, 50)) {
    EXPECT_LT(v, 1.0f);
    EXPECT_GT(v, 29000 / 32768.0f);  // still louder than one of them
  }
  // Below the knee nothing is bent.
  EXPECT_FLOAT_EQ(AudioMixer::Shape(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(AudioMixer::Shape(-0.8f), -0.8f);
  EXPECT_LT(AudioMixer::Shape(100.0f), 1.0f);
  EXPECT_GT(AudioMixer::Shape(-100.0f), -1.0f);
}

TEST(AudioMixerTest, VoicesFollowTheEngineOnlyWhenPlacedAndPlayOutWhenFinishing) {
  AudioMixer mixer(1000, 1);
  std::vector<int16_t> ramp;
  for (int i = 0; i < 1000; ++i) ramp.push_back(static_cast<int16_t>(i * 10));
  auto clip = Clip(ramp);
  int key = 0;
  auto at = [&] { return Mix(mixer, 1)[0] * 32768.0f / 10.0f; };  // the ramp's frame just played
  mixer.SetVoices({{&key, clip, 0, 1, false, 1, 1}});
  Mix(mixer, 100);
  // The engine's clock ran ahead of the device by 0.4 s: the mixer keeps
  // its own cursor, skipping nothing.
  mixer.SetVoices({{&key, clip, 0.5, 1, false, 1, 1}});
  EXPECT_NEAR(at(), 100, 0.05f);
  // Placed again (SetTime, or started again): the mixer follows.
  mixer.SetVoices({{&key, clip, 0.6, 1, false, 1, 2}});
  EXPECT_NEAR(at(), 600, 0.05f);
  mixer.SetVoices({{&key, clip, 0, 1, false, 1, 3}});
  EXPECT_NEAR(at(), 0, 0.05f);
  // The engine's source ran out while the mixer is at frame 1: it plays on
  // to the clip's end over the next frames, then falls silent.
  mixer.SetVoices({{&key, clip, 0.99, 1, false, 1, 3, true}});
  mixer.SetVoices({});
  EXPECT_NEAR(at(), 1, 0.05f);
  Mix(mixer, 900);
  mixer.SetVoices({});
  EXPECT_NEAR(at(), 902, 0.05f);
  std::vector<float> tail = Mix(mixer, 100);
  EXPECT_NEAR(tail[96] * 32768.0f / 10.0f, 999, 0.05f);
  for (size_t i = 97; i < tail.size(); ++i) EXPECT_EQ(tail[i], 0.0f) << i;
  EXPECT_EQ(mixer.Sounding(), 0u);
  // A voice no longer handed over without finishing (stopped) is cut at once;
  // a finishing voice the mixer never played is not started.
  mixer.SetVoices({{&key, clip, 0, 1, false, 1, 4}});
  Mix(mixer, 10);
  mixer.SetVoices({});
  for (float v : Mix(mixer, 10)) EXPECT_EQ(v, 0.0f);
  int other = 0;
  mixer.SetVoices({{&other, clip, 0.5, 1, false, 1, 1, true}});
  EXPECT_EQ(mixer.Sounding(), 0u);
}

// Through SDL's disk driver, which writes the device's samples to a file at
// the pace a sound card would take them.
TEST(SdlAudioDeviceTest, PlaysTheWholeSoundAfterALongFirstFrameAndCutsAStoppedOne) {
  const auto file = UniqueTempPath("device") += ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  std::vector<int16_t> ramp;  // 0.2 s at 1000 Hz, rising from 100
  for (int i = 1; i <= 200; ++i) ramp.push_back(static_cast<int16_t>(i * 100));
  {
    auto device = std::make_shared<SdlAudioDevice>();
    EXPECT_NE(device->Name().find("disk"), std::string::npos) << device->Name();
    Engine engine(Backends{.audio = device});
    AudioSource *speech = nullptr, *hum = nullptr;
    engine.RegisterScene("s", [&](Scene& s) {
      speech = &s.CreateObject("Speech").AddComponent<AudioSource>();
      speech->SetClip(Clip(ramp));
      speech->Play();
      hum = &s.CreateObject("Hum").AddComponent<AudioSource>();
      hum->SetClip(Clip(std::vector<int16_t>(1000, -1000)));
      hum->loop = true;
    });
    engine.StartWith("s");
    // A long first frame, past most of the speech, and one past its end.
    engine.RunFrame(0.15f);
    engine.RunFrame(0.1f);
    // The device plays it out on its own; a busy machine may take longer.
    for (int waited = 0; device->Mixer().Sounding() > 0 && waited < 5000; waited += 10) SDL_Delay(10);
    EXPECT_EQ(device->Mixer().Sounding(), 0u);
    hum->Play();
    engine.RunFrame(0.05f);
    EXPECT_EQ(device->Mixer().Sounding(), 1u);
    SDL_Delay(50);
    hum->Stop();
    engine.RunFrame(0.05f);
    EXPECT_EQ(device->Mixer().Sounding(), 0u);
    SDL_Delay(500);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples;
  for (float x; in.read(reinterpret_cast<char*>(&x), sizeof x);) samples.push_back(x);
  std::filesystem::remove(file);
  // The speech from its first sample to its last, 0.2 s at 48 kHz stereo:
  // rising and positive. The hum (negative) ends where it was stopped, not
  // half a second later when the device closes.
  auto first = std::find_if(samples.begin(), samples.end(), [](float x) { return x > 0; });
  ASSERT_NE(first, samples.end());
  auto last = std::find_if(samples.rbegin(), samples.rend(), [](float x) { return x > 0; });
  EXPECT_LT(*first * 32768.0f, 200.0f);
  EXPECT_GT(*last * 32768.0f, 19000.0f);
  EXPECT_NEAR(static_cast<double>(samples.rend() - last - (first - samples.begin())), 0.2 * 48000 * 2, 2 * 48 * 2);
  size_t hum = std::count_if(samples.begin(), samples.end(), [](float x) { return x < 0; });
  EXPECT_LT(hum, 48000u * 2 / 4);
}

}  // namespace
}  // namespace quandelle::testing
