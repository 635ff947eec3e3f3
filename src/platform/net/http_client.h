// The HTTP client of the system: the one adapter over libcurl, shared by
// requests (request.h) and the downloader (update/download.h).
//
// Every transfer follows the same rules: the schemes http and https only, for
// the first request and for redirects (local files are read by the request
// type itself, never through the library); at most 5 redirects; a connect
// time-out, an optional total time-out and a stall time-out (the low-speed
// rule: a transfer that receives no byte for that long fails); the proxies
// of the environment (http_proxy, https_proxy, all_proxy, no_proxy) are
// honoured, but loopback addresses never go through a proxy. No signals are
// raised. A StopSignal ends a transfer at once: it wakes the transfer's wait
// and is checked in libcurl's progress callback. Library failures are
// translated here into HttpError, whose message names the URL.
//
// An HttpTransfer belongs to one thread at a time (the downloader keeps one
// per block thread so that its connection stays open from request to
// request); the free functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/stop_signal.h"

namespace quandelle {

// A transfer that failed: no answer, a time-out, a cut connection, a refused
// redirect, or (from HttpFetch) an answer with an error status. The message
// starts with the URL.
class HttpError : public std::runtime_error {
 public:
  HttpError(std::string url, long status, const std::string& what);
  const std::string& Url() const { return url_; }
  // The HTTP status of the answer, 0 when there was none.
  long Status() const { return status_; }

 private:
  std::string url_;
  long status_;
};

// A transfer ended by its StopSignal.
class HttpStopped : public std::runtime_error {
 public:
  explicit HttpStopped(const std::string& url) : std::runtime_error(url + ": stopped") {}
};

struct HttpOptions {
  std::chrono::milliseconds connectTimeout{10000};
  // The whole transfer, headers and body; 0: no limit.
  std::chrono::milliseconds totalTimeout{0};
  // No byte received for this long fails the transfer; 0: never.
  std::chrono::milliseconds stallTimeout{30000};
};

struct HttpRequest {
  using Form = std::vector<std::pair<std::string, std::string>>;

  std::string url;
  bool postForm = false;   // a URL-encoded POST of `form` instead of a GET
  Form form;
  std::string range;       // "first-last" for a byte-range request; empty: none
  std::vector<std::string> headers;  // further request headers, "Name: value"
  HttpOptions options;
  long receiveBuffer = 0;  // libcurl's read size in bytes; 0: the library's default
  // The caller wants the head only: a small socket receive window keeps the
  // server from pushing much of a body that will not be read.
  bool headOnly = false;
  // HttpFetch: the most body bytes it keeps; a longer answer fails with
  // HttpError "URL: more than the N bytes this request reads", read no
  // further than the bound. 0: no bound.
  size_t maxBodyBytes = 0;
};

// The status and header fields of the final answer (after redirects).
struct HttpHead {
  long status = 0;
  std::map<std::string, std::string> fields;  // lower-case name -> its last value

  std::string Get(const std::string& lowerCaseName) const {
    auto it = fields.find(lowerCaseName);
    return it == fields.end() ? std::string() : it->second;
  }
};

// What a transfer hands to its caller as it arrives. Each handler may end the
// transfer by returning false; the transfer then returns false from Perform.
struct HttpHandlers {
  std::function<bool(const HttpHead& head)> head;              // once the head is in
  std::function<bool(const char* data, size_t size)> body;     // body bytes, in order
  // Whenever the connection has been read up to what has arrived, before the
  // transfer waits for more, and at least every 50 ms while it waits.
  std::function<bool()> betweenReads;
};

// One connection's worth of requests, one after the other.
class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Runs `request` to its end. Returns true when the answer ran to its end
  // and false when a handler ended it. An error status is not a failure
  // here (the head handler sees it). Throws HttpStopped when `stop` (if
  // given) is raised before or during the transfer, and HttpError for every
  // failure of the transfer itself.
  bool Perform(const HttpRequest& request, const HttpHandlers& handlers, StopSignal* stop = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// A whole request on a connection of its own. Throws as Perform does, and
// HttpError "URL: HTTP <status>" for an answer of status 400 or more.
HttpResponse HttpFetch(const HttpRequest& request, StopSignal* stop = nullptr);

// The outcome of a request as a value, for callers that log a failure and go
// on (the manifest check, the reachability probe).
struct HttpResult {
  long status = 0;    // HTTP status of the answer, 0 when none arrived
  std::string body;
  std::string error;  // empty on success; otherwise what failed, with the URL
  bool Ok() const { return error.empty(); }
};

// A GET, or a URL-encoded POST form, with a total time-out; a status of 400
// or more is a failure.
HttpResult HttpGet(const std::string& url, long timeoutMs);
HttpResult HttpPostForm(const std::string& url, const std::map<std::string, std::string>& form,
                        long timeoutMs);

// The authorities an https server's certificate must be signed by: a file
// of PEM certificates used in place of the system's (for a server whose
// certificate a local authority of its own signed); empty: the system's.
// Every transfer started afterwards, in any thread, verifies against it:
// verification itself is never turned off. Throws std::runtime_error
// "CA file FILE: why" when the file cannot be read or holds no certificate.
void TrustAuthoritiesOf(const std::string& pemFile);

// The loopback names that never go through a proxy, followed by the
// environment's no_proxy list (libcurl takes one list, so both are given).
std::string NoProxyList();

}  // namespace quandelle
