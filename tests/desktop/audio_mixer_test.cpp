// The mixer of the desktop sound device: looping, pitch by resampling,
// gain, voices that end or start again, and a sum that never clips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop/audio_mixer.h"
#include "platform/engine.h"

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

TEST(AudioMixerTest, VoicesFollowTheEngineOnlyWhenItJumpsAndStopWhenNoLongerHandedOver) {
  AudioMixer mixer(1000, 1);
  std::vector<int16_t> ramp;
  for (int i = 0; i < 1000; ++i) ramp.push_back(static_cast<int16_t>(i * 10));
  auto clip = Clip(ramp);
  int key = 0;
  mixer.SetVoices({{&key, clip, 0, 1, false, 1}});
  Mix(mixer, 100);
  // The engine's frame says 0.11 s: close to the mixer's own 0.1 s, which
  // it keeps (no jump back or forth at every frame).
  mixer.SetVoices({{&key, clip, 0.11, 1, false, 1}});
  EXPECT_NEAR(Mix(mixer, 1)[0] * 32768.0f, 100 * 10.0f, 0.5f);
  // Started again from the beginning: the mixer follows.
  mixer.SetVoices({{&key, clip, 0, 1, false, 1}});
  EXPECT_NEAR(Mix(mixer, 1)[0], 0.0f, 1e-6f);
  // Stopped: silence.
  mixer.SetVoices({});
  for (float v : Mix(mixer, 10)) EXPECT_EQ(v, 0.0f);
}

TEST(SdlAudioDeviceTest, OpensWithTheDummyDriverAndMixesTheEnginesSources) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto device = std::make_shared<SdlAudioDevice>();
  EXPECT_NE(device->Name().find("dummy"), std::string::npos) << device->Name();
  Engine engine(Backends{.audio = device});
  engine.RegisterScene("s", [](Scene& s) {
    auto& source = s.CreateObject("Speaker").AddComponent<AudioSource>();
    source.SetClip(Clip(std::vector<int16_t>(2000, 1000)));
    source.Play();
  });
  engine.StartWith("s");
  engine.RunFrame(0.1f);
  EXPECT_EQ(device->Mixer().Sounding(), 1u);
  engine.RunFrame(2.5f);  // past the clip's end: stopped, no longer mixed
  EXPECT_EQ(device->Mixer().Sounding(), 0u);
}

}  // namespace
}  // namespace quandelle::testing
