// Sound out: the mixer that adds up every playing source, and the SDL audio
// device that plays what it mixes.
//
// Once per frame the device advances the sources on the engine's clock (as the
// null device does, so that playing, looping and stopping keep the same timing
// with or without a sound card) and hands the mixer one Voice per source that
// is playing: its clip, its position before the frame's advance and how often
// that was placed, pitch, loop and gain (the source's volume, 0 when muted,
// times the user's "Sound" setting). The mixer plays each voice from its own
// cursor, resampled by linear interpolation to the device's rate times the
// pitch, mono clips on both channels. It takes the engine's position only when
// a voice is new or was placed again (started, or moved by SetTime): a device
// that runs behind the engine's clock (a busy machine, a large buffer) plays
// the whole sound late rather than skipping part of it. A voice that is no
// longer handed over stops, unless it is handed over as finishing (the
// engine's source ran to its end in this frame): that one plays on to its
// clip's end from where the mixer is. The sum is shaped by a soft knee above
// kKneeLevel so that it never leaves [-1, 1]: loud voices together get louder
// without clipping.
//
// SetVoices is called on the main thread, Mix on SDL's audio thread; they
// share the voice list under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/media/audio.h"

namespace quandelle {

class AudioMixer {
 public:
  static constexpr float kKneeLevel = 0.8f;

  struct Voice {
    const void* key = nullptr;  // the source it plays (identity only)
    std::shared_ptr<const AudioClip> clip;
    double position = 0;  // seconds into the clip, as the engine had it
    float pitch = 1;
    bool loop = false;
    float gain = 1;
    unsigned long placings = 0;  // AudioSource::Placings
    bool finishing = false;      // ran to its end in the engine: play it out
  };

  // Output of `channels` (1 or 2) interleaved at `frequency` frames a second.
  AudioMixer(int frequency, int channels);

  int Frequency() const { return frequency_; }
  int Channels() const { return channels_; }
  void SetVoices(std::vector<Voice> voices);
  // Writes `frames` frames of interleaved samples in [-1, 1].
  void Mix(float* out, int frames);
  // The voices still sounding (a voice that ran off its clip's end is
  // silent until it is placed again).
  size_t Sounding() const;

  // The soft knee: identity up to kKneeLevel, then bending toward 1.
  static float Shape(float x);

 private:
  struct Playing {
    Voice voice;
    double cursor = 0;  // in clip frames
    bool ended = false;
  };
  int frequency_, channels_;
  mutable std::mutex mutex_;  // guards playing_
  std::unordered_map<const void*, Playing> playing_;
};

// Throws std::runtime_error (one line: SDL's reason) when no audio device
// opens. SDL_AUDIODRIVER=dummy gives one without a sound card.
class SdlAudioDevice : public AudioDevice {
 public:
  SdlAudioDevice();
  ~SdlAudioDevice() override;
  std::string Name() const override;
  void Update(const std::vector<AudioSource*>& sources, float dt, unsigned long frame) override;

  AudioMixer& Mixer() { return *mixer_; }

 private:
  static void Callback(void* self, uint8_t* stream, int length);
  std::unique_ptr<AudioMixer> mixer_;
  uint32_t device_ = 0;
  std::string driver_;
};

}  // namespace quandelle
