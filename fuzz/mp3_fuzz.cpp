// The mp3 decoder on any bytes: a clip of one format with whole sample
// frames, or std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "platform/media/audio.h"

using namespace quandelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::QuietLog(), true);
  (void)quiet;
  try {
    auto clip = AudioClip::FromMp3(std::vector<uint8_t>(data, data + size), "fuzz.mp3");
    fuzz::Require(clip->Channels() == 1 || clip->Channels() == 2, "one or two channels");
    fuzz::Require(clip->Frequency() > 0, "a positive rate");
    fuzz::Require(clip->Pcm().size() % static_cast<size_t>(clip->Channels()) == 0, "whole sample frames");
    fuzz::Require(clip->Samples() > 0, "some audio");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
