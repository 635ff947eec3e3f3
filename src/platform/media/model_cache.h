// ModelCache: decoded model packages shared between the requests for the
// same file, so that a file found on many pages at once, or on a second page
// while the first still shows it, is read and decoded once.
//
// An entry is keyed by the URL and the file's identity at the time of the
// read (device, inode, size, modification time; for a zip entry, those of
// the zip file), so a file that changes is decoded anew. The cache holds its
// packages weakly: a decoded package lives while a package shared from it
// (ModelPackage::ShareOf) or an instance made from one lives, and memory
// falls as soon as the last of them goes. A package whose assets were
// released (ModelPackage::Unload(true)) is forgotten at once and never
// handed out again. Only local regular files are cached; other URLs (HTTP,
// a FIFO) are decoded for their request alone.
//
// Process-wide, like the live-byte counters of the packages it holds: the
// same file decodes to the same package whichever engine asks. Load runs on
// a request's worker; Forget on the main thread; both may run at once from
// any threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quandelle {

class ModelPackage;

class ModelCache {
 public:
  using Reader = std::function<std::vector<uint8_t>()>;

  // Returns a package of its own for `url`, whose bytes `read` gives and
  // which lie in the local file `file` (empty: no local file; nothing is
  // cached). It shares the decoded package of the same unchanged file when
  // there is one; otherwise the bytes are read and decoded here
  // (ModelPackage::FromBytes with the URL as the name in errors). While one
  // caller decodes a URL, others for the same URL wait for its result
  // instead of decoding it again. Throws what `read` or the decoder throws;
  // a failure is not cached.
  static std::shared_ptr<ModelPackage> Load(const std::string& url, const std::string& file, const Reader& read);

  // Forgets `decoded`: later loads of its URL decode the file anew.
  static void Forget(const ModelPackage& decoded);
};

}  // namespace quandelle
