#include "platform/media/audio.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/core/engine.h"
#include "platform/core/engine_services.h"
#include "platform/core/log.h"

namespace quandelle {
namespace {

// ---- mp3 decoding ---------------------------------------------------------

// Before 1.27 mpg123_init had to be called once per process; later versions
// ignore the call. Thread-safe through the static's initialisation.
void InitDecoderOnce() {
  static const int rc = mpg123_init();
  if (rc != MPG123_OK) throw std::runtime_error(std::string("mp3 decoder: ") + mpg123_plain_strerror(rc));
}

struct HandleCloser {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

// The memory ceiling of a decoded clip: small frames pack hours of audio
// into a few megabytes of file. Ten minutes at 48 kHz stereo are 110 MiB.
constexpr int kMaxClipSeconds = 600;

std::string FormatText(long rate, int channels) {
  return std::to_string(rate) + " Hz " + (channels == 1 ? "mono" : "stereo");
}

// Whether `bytes` at `at` start an MPEG audio frame header (the 11-bit sync).
bool StartsAFrame(const std::vector<uint8_t>& bytes, size_t at) {
  if (at >= bytes.size() || bytes[at] != 0xFF) return false;
  return at + 1 == bytes.size() || (bytes[at + 1] & 0xE0) == 0xE0;
}

}  // namespace

// `source` names the file in the line of a stream that is cut off.
DecodedAudio AudioClip::DecodeMp3(const std::vector<uint8_t>& bytes, std::string name, const std::string& source) {
  auto fail = [&](const std::string& why) {
    return std::runtime_error("cannot decode " + name + " as mp3: " + why);
  };
  if (bytes.empty()) throw fail("the file is empty");
  InitDecoderOnce();
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleCloser> h(mpg123_new(nullptr, &err));
  if (!h) throw fail(mpg123_plain_strerror(err));
  auto check = [&](int rc) {
    if (rc != MPG123_OK) throw fail(mpg123_strerror(h.get()));
  };
  // No printouts from the library; errors come back through the handle.
  check(mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0));
  // Signed 16-bit at the file's own rate and channel count.
  check(mpg123_format_none(h.get()));
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i)
    check(mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16));
  check(mpg123_open_feed(h.get()));

  long rate = 0;
  int channels = 0;
  int encoding = 0;
  std::vector<int16_t> pcm;
  std::vector<unsigned char> out(64 * 1024);
  // The whole file goes in with the first call; later calls only drain.
  const unsigned char* in = bytes.data();
  size_t inSize = bytes.size();
  for (;;) {
    size_t done = 0;
    int rc = mpg123_decode(h.get(), in, inSize, out.data(), out.size(), &done);
    in = nullptr;
    inSize = 0;
    if (done > 0) {
      const auto* samples = reinterpret_cast<const int16_t*>(out.data());
      pcm.insert(pcm.end(), samples, samples + done / sizeof(int16_t));
      if (channels > 0 && pcm.size() / static_cast<size_t>(channels) >
                              static_cast<size_t>(kMaxClipSeconds) * static_cast<size_t>(rate)) {
        throw fail("more than " + std::to_string(kMaxClipSeconds) + " s of audio");
      }
    }
    if (rc == MPG123_NEW_FORMAT) {
      long newRate = 0;
      int newChannels = 0;
      check(mpg123_getformat(h.get(), &newRate, &newChannels, &encoding));
      if (newChannels != 1 && newChannels != 2)
        throw fail("unsupported channel count " + std::to_string(newChannels));
      // One clip has one format: frames of another rate or channel count
      // (two files joined into one) cannot be told apart in its samples.
      if (channels != 0 && (newRate != rate || newChannels != channels)) {
        throw fail("the format changes mid-stream, from " + FormatText(rate, channels) + " to " +
                   FormatText(newRate, newChannels) + " after " +
                   std::to_string(pcm.size() / static_cast<size_t>(channels)) + " samples");
      }
      rate = newRate;
      channels = newChannels;
    } else if (rc != MPG123_OK && rc != MPG123_NEED_MORE && rc != MPG123_DONE) {
      throw fail(mpg123_strerror(h.get()));
    }
    // Everything was fed at once, so "need more" means the stream is over.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
  }
  if (channels == 0 || pcm.empty()) throw fail("no MPEG audio frame found");
  // A cut-off last frame cannot leave half a sample frame, but be sure.
  pcm.resize(pcm.size() - pcm.size() % static_cast<size_t>(channels));

  // A stream cut off is still played as far as it goes, but said: either its
  // first frame announced more samples than came (the encoder's frame count),
  // or what is left after the last whole frame is the start of one more.
  const auto samples = static_cast<off_t>(pcm.size() / static_cast<size_t>(channels));
  const off_t announced = mpg123_length(h.get());
  const off_t used = mpg123_tell_stream(h.get());
  std::string cutOff;
  if (announced > samples) {
    cutOff = "sound " + source + " is cut off: " + std::to_string(samples) + " of the " +
             std::to_string(announced) + " samples its header announces were decoded";
  } else if (used >= 0 && StartsAFrame(bytes, static_cast<size_t>(used))) {
    cutOff = "sound " + source + " is cut off: its last frame, at byte " + std::to_string(used) + " of " +
             std::to_string(bytes.size()) + ", is incomplete";
  }
  return {std::make_shared<AudioClip>(std::move(name), channels, static_cast<int>(rate), std::move(pcm)),
          std::move(cutOff)};
}

namespace {

std::string ClipNameFromUrl(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto cut = path.find_last_of("/!");
  std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  auto dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// The frame the engine that runs `source` is in; 0 for a source no engine
// runs.
unsigned long FrameOf(const Component& source) {
  const Engine* engine = source.Object().RunningEngine();
  return engine ? engine->FrameCount() : 0;
}

// The decodings on the main thread write their line at once.
std::shared_ptr<AudioClip> LoggedCutOff(DecodedAudio decoded) {
  if (!decoded.cutOffLine.empty()) Log::Error(decoded.cutOffLine);
  return std::move(decoded.clip);
}

}  // namespace

// ---- AudioClip ------------------------------------------------------------------

AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<int16_t> pcm)
    : name_(std::move(name)), channels_(channels), frequency_(frequency), pcm_(std::move(pcm)) {
  if (channels_ <= 0 || frequency_ <= 0)
    throw std::invalid_argument("audio clip " + name_ + ": channels and frequency must be positive");
}

std::shared_ptr<AudioClip> AudioClip::FromMp3(const std::vector<uint8_t>& bytes, std::string name) {
  std::string source = name;
  return LoggedCutOff(DecodeMp3(bytes, std::move(name), source));
}

float AudioClip::Length() const {
  return static_cast<float>(static_cast<double>(Samples()) / frequency_);
}

DecodedAudio DecodeAudioBytes(const std::vector<uint8_t>& bytes, const std::string& url) {
  try {
    return AudioClip::DecodeMp3(bytes, ClipNameFromUrl(url), url);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + " (" + url + ")");
  }
}

// ---- AudioSource ------------------------------------------------------------------

AudioSource::AudioSource() : listing_(this, typeid(AudioSource)) {}

AudioSource::~AudioSource() = default;

void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
  if (clip == clip_) return;
  Stop();
  clip_ = std::move(clip);
}

void AudioSource::Play() {
  if (!clip_ || !IsActiveAndEnabled() || Object().IsDestroyed()) return;
  playing_ = true;
  paused_ = false;
  position_ = 0;
  ++placings_;
  startFrame_ = FrameOf(*this);
}

void AudioSource::Stop() {
  playing_ = false;
  paused_ = false;
  position_ = 0;
}

void AudioSource::Pause() {
  if (playing_) paused_ = true;
}

void AudioSource::UnPause() {
  if (!playing_ || !paused_) return;
  paused_ = false;
  // The frame it resumes in counts as its start again.
  startFrame_ = FrameOf(*this);
}

bool AudioSource::IsPlaying() const {
  return playing_ && !paused_ && clip_ && position_ < clip_->Length();
}

void AudioSource::SetTime(float seconds) {
  float length = clip_ ? clip_->Length() : 0.0f;
  position_ = std::clamp(seconds, 0.0f, length);
  ++placings_;
}

void AudioSource::Advance(float dt, unsigned long frame) {
  if (!playing_ || paused_ || !clip_ || frame == startFrame_) return;
  float length = clip_->Length();
  if (length <= 0) {
    Stop();
    return;
  }
  position_ += dt * pitch;
  if (loop) {
    position_ = std::fmod(position_, length);
    if (position_ < 0) position_ += length;
  } else if (position_ >= length || position_ < 0) {
    Stop();
  }
}

void AudioSource::OnDisabled() { Stop(); }

// ---- AudioListener ------------------------------------------------------------------

AudioListener::AudioListener() : listing_(this, typeid(AudioListener)) {}

AudioListener::~AudioListener() = default;

// ---- devices and the service ------------------------------------------------------------------

void NullAudioDevice::Update(const std::vector<AudioSource*>& all, float dt, unsigned long frame) {
  for (AudioSource* source : all) source->Advance(dt, frame);
}

namespace {

const ServiceRegistration registration(ServiceSlot::Audio,
                                       [](Engine& engine, Backends& backends) -> std::unique_ptr<EngineService> {
                                         if (!backends.audio) backends.audio = std::make_shared<NullAudioDevice>();
                                         return std::make_unique<Audio>(engine);
                                       });

}  // namespace

Audio& Audio::Of(Engine& engine) { return ServiceOf<Audio>(engine, ServiceSlot::Audio); }

void Audio::Step(Engine& engine) {
  engine.GetBackends().audio->Update(engine.ComponentsOf<AudioSource>(), engine.DeltaTime(), engine.FrameCount());
}

AudioDevice& Audio::Device() const { return *engine_.GetBackends().audio; }

std::vector<AudioSource*> Audio::Sources() const { return engine_.ComponentsOf<AudioSource>(); }

std::vector<AudioListener*> Audio::Listeners() const { return engine_.ComponentsOf<AudioListener>(); }

AudioListener* Audio::FirstListener() const {
  for (AudioListener* l : Listeners())
    if (!l->Object().IsDestroyed() && l->Object().ActiveInHierarchy()) return l;
  return nullptr;
}

}  // namespace quandelle
