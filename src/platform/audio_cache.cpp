#include "platform/audio_cache.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/file_identity.h"

namespace quandelle {
namespace {

struct Entry {
  FileIdentity file;
  std::weak_ptr<AudioClip> clip;
  std::string cutOffLine;
  bool decoding = false;  // a caller reads and decodes the file now
};

struct Cache {
  std::mutex mutex;  // guards entries
  std::condition_variable decodingEnded;
  std::map<std::string, Entry> entries;  // by URL
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

DecodedAudio AudioCache::Load(const std::string& url, const std::string& file, const Reader& read) {
  const std::optional<FileIdentity> identity = FileIdentity::Of(file);
  if (!identity) return DecodeAudioBytes(read(), url);

  Cache& cache = TheCache();
  {
    std::unique_lock lock(cache.mutex);
    cache.decodingEnded.wait(lock, [&] {
      auto it = cache.entries.find(url);
      return it == cache.entries.end() || !it->second.decoding;
    });
    auto it = cache.entries.find(url);
    if (it != cache.entries.end() && it->second.file == *identity)
      if (auto clip = it->second.clip.lock()) return {std::move(clip), it->second.cutOffLine};
    std::erase_if(cache.entries, [](const auto& e) { return !e.second.decoding && e.second.clip.expired(); });
    cache.entries[url] = Entry{*identity, {}, {}, true};
  }

  // Ends this caller's decoding however it ends, so that the waiting callers
  // go on (after a failure each tries for itself and reports its own error).
  struct EndDecoding {
    Cache& cache;
    const std::string& url;
    DecodedAudio kept;  // what later callers share; no clip: forget the URL
    ~EndDecoding() {
      {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(url);
        if (kept.clip) {
          it->second.clip = kept.clip;
          it->second.cutOffLine = std::move(kept.cutOffLine);
          it->second.decoding = false;
        } else {
          cache.entries.erase(it);
        }
      }
      cache.decodingEnded.notify_all();
    }
  } end{cache, url, {}};
  DecodedAudio decoded = DecodeAudioBytes(read(), url);
  // A file written while it was read is not kept under its old identity.
  if (FileIdentity::Of(file) == identity) end.kept = decoded;
  return decoded;
}

}  // namespace quandelle
