// Audio: decoded clips, the sources that play them, the listener, and the
// output device behind them.
//
// An AudioClip is immutable decoded PCM, shared (std::shared_ptr) by every
// holder: actor records, sources, tests. Decoding may run on any thread.
// AudioSource and AudioListener are behaviours owned by their scene object;
// they and the Audio service are main-thread only.
//
// Playback is timed by the engine's clock, not by a sound card: once per
// frame, before any behaviour runs, the device advances every playing source
// by the frame's delta times its pitch. A source is playing while its
// position is below its clip's length (a looping source wraps instead). The
// null device does nothing else, so headless runs and tests are
// deterministic; a device that really mixes (a desktop backend, chosen in
// the engine's Backends) reads the same source state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/engine_service.h"

namespace quandelle {

class AudioClip;

// A clip decoded away from the main thread, and the error line that the log
// must carry for it: the "cut off" line of a stream that is cut off, empty
// for a whole one. Whoever takes the clip on the main thread writes that
// line, so that it keeps its place among the frame's log lines.
struct DecodedAudio {
  std::shared_ptr<AudioClip> clip;
  std::string cutOffLine;
};

class AudioClip {
 public:
  // Interleaved signed 16-bit samples: `channels` values per sample frame.
  AudioClip(std::string name, int channels, int frequency, std::vector<int16_t> pcm);

  // Decodes a whole mp3 file held in memory. The decoded length includes the
  // encoder's delay and padding (a few milliseconds). Throws
  // std::runtime_error naming `name` with the decoder's message when the
  // bytes do not decode, decode to no audio at all or to more than 600
  // seconds (the memory ceiling: 110 MiB at 48 kHz stereo), or change their
  // rate or channel count mid-stream. A stream that is cut off (fewer samples than
  // its first frame announces, or an incomplete last frame) decodes as far
  // as it goes, with an error line in the log naming `name`.
  static std::shared_ptr<AudioClip> FromMp3(const std::vector<uint8_t>& bytes, std::string name);
  // The same decoding without a log line: the "cut off" line, naming
  // `source`, is handed back instead. Any thread.
  static DecodedAudio DecodeMp3(const std::vector<uint8_t>& bytes, std::string name, const std::string& source);

  const std::string& Name() const { return name_; }
  int Channels() const { return channels_; }
  int Frequency() const { return frequency_; }
  // Sample frames per channel.
  size_t Samples() const { return channels_ > 0 ? pcm_.size() / static_cast<size_t>(channels_) : 0; }
  // Seconds: Samples() / Frequency().
  float Length() const;
  const std::vector<int16_t>& Pcm() const { return pcm_; }

 private:
  std::string name_;
  int channels_;
  int frequency_;
  std::vector<int16_t> pcm_;
};

// Decodes the bytes read from `url` as an audio clip named after the last
// path segment of the URL without the extension ("…/Show.mp3" -> "Show"), handing the
// "cut off" line back instead of logging it (for a request's worker,
// Request::GetAudioClip). Throws std::runtime_error naming the URL when the
// bytes do not decode. Any thread.
DecodedAudio DecodeAudioBytes(const std::vector<uint8_t>& bytes, const std::string& url);

// Plays one clip. Settings are plain members; playback state changes only
// through the operations below and the device's advance.
class AudioSource : public Behaviour {
 public:
  AudioSource();
  ~AudioSource() override;

  float pitch = 1.0f;   // playback rate; the position advances by delta × pitch
  bool loop = false;    // wrap at the end instead of stopping
  float volume = 1.0f;  // 0..1, used by a mixing device
  bool mute = false;    // silent but still advancing, used by a mixing device

  const std::shared_ptr<AudioClip>& Clip() const { return clip_; }
  // Assigning another clip stops the source and rewinds it.
  void SetClip(std::shared_ptr<AudioClip> clip);

  // Starts the clip from its beginning (also when it was playing or paused).
  // Does nothing without a clip or while the source is not active and
  // enabled.
  void Play();
  // Stops and rewinds.
  void Stop();
  // Holds the position; IsPlaying() reads false until UnPause().
  void Pause();
  void UnPause();

  bool IsPlaying() const;
  bool IsPaused() const { return playing_ && paused_; }
  // Seconds into the clip.
  float Time() const { return position_; }
  void SetTime(float seconds);
  // How many times Play or SetTime has placed the position. A mixing device
  // plays from its own cursor and follows Time() only when this changes, so
  // that a device running behind the engine's clock neither skips nor
  // repeats.
  unsigned long Placings() const { return placings_; }

  // Moves the position by `dt` × pitch: a looping source wraps, any other
  // stops at the end (or before the beginning, for a negative pitch). Called
  // by the device once per frame; sources started in the current frame are
  // left alone (their time begins with the next frame).
  void Advance(float dt, unsigned long frame);

 protected:
  void OnDisabled() override;

 private:
  ComponentListing listing_;
  std::shared_ptr<AudioClip> clip_;
  float position_ = 0;
  bool playing_ = false;
  bool paused_ = false;
  unsigned long startFrame_ = 0;
  unsigned long placings_ = 0;
};

// Where the scene hears from. The sound player finds the first one.
class AudioListener : public Behaviour {
 public:
  AudioListener();
  ~AudioListener() override;

 private:
  ComponentListing listing_;
};

// The output behind the sources, picked once at start-up.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual std::string Name() const = 0;
  // Once per frame on the main thread, before the behaviours run: advance
  // (and, for a real device, hand to the mixer) every live source.
  virtual void Update(const std::vector<AudioSource*>& sources, float dt, unsigned long frame) = 0;
};

// No sound card: positions advance with the engine's clock.
class NullAudioDevice : public AudioDevice {
 public:
  std::string Name() const override { return "null"; }
  void Update(const std::vector<AudioSource*>& sources, float dt, unsigned long frame) override;
};

// An engine's audio, found with Audio::Of(engine): its device
// (Backends::audio), which frame step 1 drives, and its sources and
// listeners.
class Audio : public EngineService {
 public:
  explicit Audio(Engine& engine) : engine_(engine) {}
  static Audio& Of(Engine& engine);

  AudioDevice& Device() const;

  // Every live source of the engine's scenes, in creation order.
  std::vector<AudioSource*> Sources() const;
  // Every live listener of the engine's scenes, in creation order.
  std::vector<AudioListener*> Listeners() const;
  // The first listener whose object is active in the hierarchy and not being
  // destroyed (enabled or not), or nullptr.
  AudioListener* FirstListener() const;

  // Step 1: the audio device advances (and mixes) the playing sources.
  void Step(Engine& engine) override;

 private:
  Engine& engine_;
};

}  // namespace quandelle
