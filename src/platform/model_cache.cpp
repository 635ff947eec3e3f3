#include "platform/model_cache.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/model_package.h"

namespace quandelle {
namespace {

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Only regular files: a FIFO or a device gives other bytes on every read.
std::optional<FileIdentity> Identify(const std::string& file) {
  struct stat st;
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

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
  const std::optional<FileIdentity> identity = Identify(file);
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
  unchanged = Identify(file) == identity;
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
