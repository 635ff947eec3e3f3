// Requests for the bytes behind a URL.
//
//   "file://PATH", "file:///PATH"   a local file (extra leading slashes of an
//                                   absolute PATH are dropped)
//   "jar:file://PACKAGE!/ENTRY"     an entry of a zip package (libzip)
//   "http://...", "https://..."     GET, or POST of a form (libcurl)
//
// A request runs on a thread of its own and is shared between that thread
// and its caller: the caller keeps the shared_ptr, waits with
// `co_await Done(*request)` or polls IsDone(), and reads the result on the
// main thread once done. Local requests count as background work
// (background.h); network requests do not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quandelle {

class Request {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;

  static std::shared_ptr<Request> Get(const std::string& url);
  static std::shared_ptr<Request> PostForm(const std::string& url, Form form);

  const std::string& Url() const { return url_; }
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // Valid once done.
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  long StatusCode() const { return status_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }

  // Blocks until done (tests and command-line tools only; never a frame).
  void Wait() const;

  // Reads a local URL at once on the calling thread. Throws
  // std::runtime_error with the URL and the cause on failure.
  static std::vector<uint8_t> ReadLocal(const std::string& url);
  static bool IsLocal(const std::string& url);

 private:
  explicit Request(std::string url) : url_(std::move(url)) {}
  void Run(const Form* form);
  void Finish();

  std::string url_;
  std::vector<uint8_t> bytes_;
  std::string error_;
  long status_ = 0;
  std::atomic<bool> done_{false};
};

}  // namespace quandelle
