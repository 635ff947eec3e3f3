// AudioCache: decoded audio clips shared between the requests for the same
// file, so that a sound asked for by many pages at once, or by a later show
// while the clip of an earlier one is still held, is read and decoded once.
//
// An entry is keyed by the URL and the file's identity at the time of the
// read (file_identity.h; for a zip entry, the zip file's), so a file that
// changes is decoded anew. Clips are held weakly: a clip lives while an
// actor's slot, a source or a request holds it, and its memory falls when
// the last of them lets go. A shared clip comes with the "cut off" line of
// its decoding, so every request that takes it writes the same line as a
// decoding of its own would. Only local regular files are shared; other
// URLs (HTTP, a FIFO) are decoded for their request alone.
//
// Process-wide. Load runs on requests' workers, from any threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/audio.h"

namespace quandelle {

class AudioCache {
 public:
  using Reader = std::function<std::vector<uint8_t>()>;

  // The clip of `url`, whose bytes `read` gives and which lie in the local
  // file `file` (empty: no local file; nothing is shared): the clip decoded
  // from the same unchanged file when one lives, else the bytes are read and
  // decoded here (DecodeAudioBytes). While one caller decodes a URL, others
  // for the same URL wait for its result instead of decoding it again.
  // Throws what `read` or the decoder throws; a failure is not kept.
  static DecodedAudio Load(const std::string& url, const std::string& file, const Reader& read);
};

}  // namespace quandelle
