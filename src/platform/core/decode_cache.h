// DecodeCache<T, Note>: the decoding of a local file shared between the
// callers that ask for the same file, so that a file asked for by many pages
// at once, or again while an earlier decoding still lives, is read and
// decoded once.
//
// An entry is keyed by the URL and the file's identity at the time of the
// read (file_identity.h; for a zip entry, the zip file's), so a file that
// changes is decoded anew. Decodings are held weakly: one lives while a
// caller holds it, and its memory falls when the last of them lets go. A
// `Note` travels with each decoding and is handed to every caller that
// shares it (the audio decoder's "cut off" line, for one).
//
// Load runs on requests' workers and Forget on any thread, all at once; the
// one mutex guards the entries.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/file_identity.h"

namespace quandelle {

struct NoNote {};

template <class T, class Note = NoNote>
class DecodeCache {
 public:
  struct Decoded {
    std::shared_ptr<T> value;
    Note note{};
  };

  // The decoding of `url`, whose bytes lie in the local file `file` that had
  // `identity` before the read: the one of the same unchanged file when it
  // lives, else what `decode` returns (and that is kept, unless the file
  // changed while it was read). While one caller decodes a URL, others for
  // the same URL wait for its result instead of decoding it again. Throws
  // what `decode` throws; a failure is not kept, and each waiting caller
  // then tries for itself and reports its own error.
  Decoded Load(const std::string& url, const std::string& file, const FileIdentity& identity,
               const std::function<Decoded()>& decode) {
    {
      std::unique_lock lock(mutex_);
      decodingEnded_.wait(lock, [&] {
        auto it = entries_.find(url);
        return it == entries_.end() || !it->second.decoding;
      });
      auto it = entries_.find(url);
      if (it != entries_.end() && it->second.file == identity)
        if (auto value = it->second.value.lock()) return {std::move(value), it->second.note};
      std::erase_if(entries_, [](const auto& e) { return !e.second.decoding && e.second.value.expired(); });
      entries_[url] = Entry{identity, {}, {}, true};
    }

    // Ends this caller's decoding however it ends, so the waiting callers go on.
    struct EndDecoding {
      DecodeCache& cache;
      const std::string& url;
      Decoded kept;  // what later callers share; no value: forget the URL
      ~EndDecoding() {
        {
          std::lock_guard lock(cache.mutex_);
          auto it = cache.entries_.find(url);
          if (kept.value) {
            it->second.value = kept.value;
            it->second.note = std::move(kept.note);
            it->second.decoding = false;
          } else {
            cache.entries_.erase(it);
          }
        }
        cache.decodingEnded_.notify_all();
      }
    } end{*this, url, {}};
    Decoded decoded = decode();
    // A file written while it was read is not kept under its old identity.
    if (FileIdentity::Of(file) == identity) end.kept = decoded;
    return decoded;
  }

  // Forgets `value` if it is the kept decoding of `url`: later loads of the
  // URL decode the file anew.
  void Forget(const std::string& url, const T& value) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    if (it != entries_.end() && !it->second.decoding && it->second.value.lock().get() == &value) entries_.erase(it);
  }

 private:
  struct Entry {
    FileIdentity file;
    std::weak_ptr<T> value;
    Note note;
    bool decoding = false;  // a caller reads and decodes the file now
  };

  std::mutex mutex_;  // guards entries_
  std::condition_variable decodingEnded_;
  std::map<std::string, Entry> entries_;  // by URL
};

}  // namespace quandelle
