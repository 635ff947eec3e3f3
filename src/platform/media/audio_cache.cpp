/*
 * Sends a request for decoded audio either straight to the decoder or through one process-wide
 * cache, which keeps each clip together with its cut-off line.
 */
#include "platform/media/audio_cache.h"

#include <optional>

#include "platform/core/decode_cache.h"
#include "platform/core/file_identity.h"

namespace quandelle {
namespace {

// A shared clip keeps the "cut off" line of its decoding.
using ClipCache = DecodeCache<AudioClip, std::string>;

ClipCache& TheCache() {
  static ClipCache cache;
  return cache;
}

}  // namespace

DecodedAudio AudioCache::Load(const std::string& url, const std::string& file, const Reader& read) {
  const std::optional<FileIdentity> identity = FileIdentity::Of(file);
  // Without an identity there is no key to share under, so the bytes are decoded for this caller
  // alone.
  if (!identity) return DecodeAudioBytes(read(), url);
  auto shared = TheCache().Load(url, file, *identity, [&] {
    DecodedAudio decoded = DecodeAudioBytes(read(), url);
    return ClipCache::Decoded{std::move(decoded.clip), std::move(decoded.cutOffLine)};
  });
  return {std::move(shared.value), std::move(shared.note)};
}

}  // namespace quandelle
