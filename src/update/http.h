// The HTTP client of the content update, over libcurl.
//
// Two kinds of use: short blocking requests (the manifest POST form, the
// reachability probe, a picture) through HttpGet / HttpPostForm, and
// interruptible transfers (the downloader's header and block requests)
// through Transfer, whose Perform() ends at once when its StopSignal is
// raised from another thread.
//
// Every request goes to loopback without a proxy (CURLOPT_NOPROXY), never
// raises signals, and follows at most a few redirects. Any thread may call
// these functions; a Transfer and a StopSignal belong to the object that
// made them (a Download), and only StopSignal::Request/WaitFor may be called
// from other threads.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quandelle {

// libcurl's process-wide initialisation, once, from any thread.
void EnsureCurl();
// The options every request shares: no signals, NOPROXY for loopback,
// redirects (at most 5).
void ApplyCommonCurlOptions(CURL* easy);

struct HttpResult {
  long status = 0;       // HTTP status of the last response, 0 when none arrived
  std::string body;
  std::string error;     // empty on success; otherwise what failed, with the URL
  bool Ok() const { return error.empty(); }
};

// A GET with a total time-out. A status of 400 or more is a failure.
HttpResult HttpGet(const std::string& url, long timeoutMs);
// A URL-encoded POST form with a total time-out. A status of 400 or more is a
// failure.
HttpResult HttpPostForm(const std::string& url, const std::map<std::string, std::string>& form,
                        long timeoutMs);

// A blocking request run on a thread of its own, for callers that must not
// block (the update driver's timed sequences: `co_await Done(*job)`). The
// caller keeps the shared_ptr; the result is read once IsDone().
class HttpJob {
 public:
  static std::shared_ptr<HttpJob> Get(const std::string& url, long timeoutMs);
  static std::shared_ptr<HttpJob> PostForm(const std::string& url, std::map<std::string, std::string> form,
                                           long timeoutMs);
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // Valid once done.
  const HttpResult& Result() const { return result_; }

 private:
  HttpResult result_;
  std::atomic<bool> done_{false};
};

// A stop flag that also wakes every transfer that waits on it.
class StopSignal {
 public:
  bool Requested() const { return stop_.load(); }
  // Raises the flag and wakes every attached transfer and waiter. Returns
  // true when this call raised it, false when it was raised already.
  bool Request();
  // Lowers the flag for a new run; no transfer may be attached.
  void Reset() { stop_.store(false); }
  // Sleeps for `duration` unless the flag is raised first; returns whether it
  // was raised.
  bool WaitFor(std::chrono::milliseconds duration);

 private:
  friend class Transfer;
  void Attach(CURLM* multi);
  void Detach(CURLM* multi);

  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards multis_ and orders the waits of WaitFor
  std::condition_variable wake_;
  std::vector<CURLM*> multis_;
};

// One easy handle on its own multi handle, reused request after request so
// that the connection stays open between them.
class Transfer {
 public:
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The easy handle, reset to the common options for the next request.
  CURL* Prepare();
  // Runs the prepared request to its end. Returns its result;
  // CURLE_ABORTED_BY_CALLBACK when `stop` was raised before or during it;
  // CURLE_OPERATION_TIMEDOUT when `idleTimeout` (if above zero) passed
  // without a byte of the body arriving. `betweenReads` (if set) runs each
  // time the connection has been read up to what has arrived, before
  // waiting for more; returning false ends the transfer with
  // CURLE_WRITE_ERROR.
  CURLcode Perform(StopSignal& stop, std::chrono::milliseconds idleTimeout = std::chrono::milliseconds(0),
                   const std::function<bool()>& betweenReads = {});
  // The error text of the last Perform (libcurl's detail when it gave one).
  std::string ErrorText(CURLcode code) const;

 private:
  CURL* easy_;
  CURLM* multi_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string idleError_;
};

}  // namespace quandelle
