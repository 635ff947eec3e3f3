#include "platform/desktop/audio_mixer.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/core/preferences.h"

namespace quandelle {

AudioMixer::AudioMixer(int frequency, int channels) : frequency_(frequency), channels_(channels) {
  if (frequency <= 0 || (channels != 1 && channels != 2))
    throw std::invalid_argument("a mixer needs a positive rate and 1 or 2 channels");
}

float AudioMixer::Shape(float x) {
  float a = std::fabs(x);
  if (a <= kKneeLevel) return x;
  float headroom = 1.0f - kKneeLevel;
  // t / (1 + t) comes near 1 but, unlike tanh in floats, stays below it.
  float t = (a - kKneeLevel) / headroom;
  float bent = kKneeLevel + headroom * (t / (1.0f + t));
  return x < 0 ? -bent : bent;
}

void AudioMixer::SetVoices(std::vector<Voice> voices) {
  std::lock_guard lock(mutex_);
  std::unordered_map<const void*, Playing> next;
  for (Voice& v : voices) {
    if (!v.clip || v.clip->Samples() == 0 || v.clip->Frequency() <= 0) continue;
    auto it = playing_.find(v.key);
    bool same = it != playing_.end() && it->second.voice.clip == v.clip && it->second.voice.placings == v.placings;
    // Nothing to finish for a voice the mixer never played.
    if (v.finishing && !same) continue;
    Playing p;
    if (same) {
      p.cursor = it->second.cursor;
      p.ended = it->second.ended;
    } else {
      p.cursor = v.position * v.clip->Frequency();
    }
    p.voice = std::move(v);
    next[p.voice.key] = std::move(p);
  }
  // Voices finishing since an earlier frame play on until their end.
  for (auto& [key, p] : playing_)
    if (p.voice.finishing && !p.ended) next.try_emplace(key, std::move(p));
  playing_ = std::move(next);
}

size_t AudioMixer::Sounding() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& [key, p] : playing_) n += p.ended ? 0 : 1;
  return n;
}

void AudioMixer::Mix(float* out, int frames) {
  std::fill(out, out + static_cast<size_t>(frames) * channels_, 0.0f);
  std::lock_guard lock(mutex_);
  for (auto& [key, p] : playing_) {
    if (p.ended) continue;
    const AudioClip& clip = *p.voice.clip;
    const auto& pcm = clip.Pcm();
    const int inChannels = clip.Channels();
    const double length = static_cast<double>(clip.Samples());
    const double step = static_cast<double>(p.voice.pitch) * clip.Frequency() / frequency_;
    const float gain = p.voice.gain / 32768.0f;
    auto sample = [&](size_t frame, int channel) {
      return static_cast<float>(pcm[frame * inChannels + std::min(channel, inChannels - 1)]);
    };
    for (int i = 0; i < frames; ++i) {
      if (p.voice.loop) {
        p.cursor = std::fmod(p.cursor, length);
        if (p.cursor < 0) p.cursor += length;
      } else if (p.cursor < 0 || p.cursor >= length) {
        p.ended = true;
        break;
      }
      auto i0 = static_cast<size_t>(p.cursor);
      double frac = p.cursor - static_cast<double>(i0);
      // The sample after the last is the first again when looping, silence
      // otherwise.
      size_t i1 = i0 + 1 < clip.Samples() ? i0 + 1 : (p.voice.loop ? 0 : i0);
      for (int c = 0; c < channels_; ++c) {
        float a = sample(i0, c), b = sample(i1, c);
        if (channels_ == 1 && inChannels == 2) a = (a + sample(i0, 1)) * 0.5f, b = (b + sample(i1, 1)) * 0.5f;
        out[static_cast<size_t>(i) * channels_ + c] += (a + static_cast<float>(frac) * (b - a)) * gain;
      }
      p.cursor += step;
    }
  }
  for (size_t i = 0; i < static_cast<size_t>(frames) * channels_; ++i) out[i] = Shape(out[i]);
}

SdlAudioDevice::SdlAudioDevice() {
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    throw std::runtime_error(std::string("no sound: SDL audio cannot start (") + SDL_GetError() + ")");
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &SdlAudioDevice::Callback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) throw std::runtime_error(std::string("no sound: no audio device opens (") + SDL_GetError() + ")");
  mixer_ = std::make_unique<AudioMixer>(have.freq, 2);
  driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?";
  SDL_PauseAudioDevice(device_, 0);
}

SdlAudioDevice::~SdlAudioDevice() {
  if (device_) SDL_CloseAudioDevice(device_);
}

std::string SdlAudioDevice::Name() const { return "sdl (" + driver_ + ")"; }

void SdlAudioDevice::Callback(void* self, uint8_t* stream, int length) {
  auto* device = static_cast<SdlAudioDevice*>(self);
  device->mixer_->Mix(reinterpret_cast<float*>(stream), length / static_cast<int>(sizeof(float) * 2));
}

void SdlAudioDevice::Update(const std::vector<AudioSource*>& sources, float dt, unsigned long frame) {
  const float master = std::max(0.0f, Preferences::GetFloat("Sound", 1.0f));
  std::vector<AudioMixer::Voice> voices;
  for (AudioSource* s : sources) {
    // The mixer is handed where the source stood before this frame's
    // advance: where it was placed, for a source started or moved since the
    // last frame, so that a long frame does not cut the sound's start; and
    // where it was before it ran out, for one that ends in this frame.
    const bool was = s->IsPlaying();
    const double position = s->Time();
    s->Advance(dt, frame);
    if (!was) continue;
    const float gain = s->mute ? 0.0f : std::clamp(s->volume, 0.0f, 1.0f) * master;
    voices.push_back({s, s->Clip(), position, s->pitch, s->loop, gain, s->Placings(), !s->IsPlaying()});
  }
  mixer_->SetVoices(std::move(voices));
}

}  // namespace quandelle
