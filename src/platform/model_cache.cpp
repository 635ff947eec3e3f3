#include "platform/model_cache.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/file_identity.h"
#include "platform/model_package.h"

namespace quandelle {
namespace {

struct Entry {
  FileIdentity file;
  std::weak_ptr<ModelPackage> decoded;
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

std::shared_ptr<ModelPackage> ModelCache::Load(const std::string& url, const std::string& file, const Reader& read) {
  const std::optional<FileIdentity> identity = FileIdentity::Of(file);
  if (!identity) return ModelPackage::FromBytes(read(), url);

  Cache& cache = TheCache();
  {
    std::unique_lock lock(cache.mutex);
    cache.decodingEnded.wait(lock, [&] {
      auto it = cache.entries.find(url);
      return it == cache.entries.end() || !it->second.decoding;
    });
    auto it = cache.entries.find(url);
    if (it != cache.entries.end() && it->second.file == *identity)
      if (auto decoded = it->second.decoded.lock()) return ModelPackage::ShareOf(decoded);
    std::erase_if(cache.entries, [](const auto& e) { return !e.second.decoding && e.second.decoded.expired(); });
    cache.entries[url] = Entry{*identity, {}, true};
  }

  // Ends this caller's decoding however it ends, so that the waiting callers
  // go on (after a failure each tries for itself and reports its own error).
  std::shared_ptr<ModelPackage> decoded;
  bool unchanged = false;
  struct EndDecoding {
    Cache& cache;
    const std::string& url;
    const std::shared_ptr<ModelPackage>& decoded;
    const bool& unchanged;
    ~EndDecoding() {
      {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(url);
        if (decoded && unchanged) {
          it->second.decoded = decoded;
          it->second.decoding = false;
        } else {
          cache.entries.erase(it);
        }
      }
      cache.decodingEnded.notify_all();
    }
  } end{cache, url, decoded, unchanged};
  decoded = ModelPackage::FromBytes(read(), url);
  // A file written while it was read is not kept under its old identity.
  unchanged = FileIdentity::Of(file) == identity;
  return ModelPackage::ShareOf(decoded);
}

void ModelCache::Forget(const ModelPackage& decoded) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(decoded.source_);
  if (it != cache.entries.end() && !it->second.decoding && it->second.decoded.lock().get() == &decoded)
    cache.entries.erase(it);
}

}  // namespace quandelle
