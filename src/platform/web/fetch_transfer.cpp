// HttpTransfer (platform/net/http_client.h) in the browser: one synchronous
// fetch per request, which the browser allows on a worker thread only (the
// downloader's and the requests' threads); on the main thread a transfer is
// refused, because waiting there would stop the page. The browser follows
// redirects; an answer arrives whole and is then handed to the handlers as
// the native transfer hands its parts, and a range (a download's blocks) is
// fetched in pieces, each handed on as it arrives.
#include <emscripten/fetch.h>
#include <emscripten/threading.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/net/http_client.h"

namespace quandelle {
namespace {

// The longest piece of a range one fetch asks for: two of the downloader's
// blocks.
constexpr int64_t kPieceBytes = int64_t{512} << 10;

std::string FormBody(const HttpRequest::Form& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += PercentEncoded(name) + '=' + PercentEncoded(value);
  }
  return body;
}

// "Name: value\r\n" lines into lower-case names.
HttpHead HeadOf(emscripten_fetch_t* fetch) {
  HttpHead head;
  head.status = fetch->status;
  std::string text(emscripten_fetch_get_response_headers_length(fetch) + 1, '\0');
  emscripten_fetch_get_response_headers(fetch, text.data(), text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t first = line.find_first_not_of(' ', colon + 1);
    size_t last = line.find_last_not_of("\r\n \0", std::string::npos, 4);
    head.fields[name] = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
  }
  return head;
}

// "FIRST-LAST" or "FIRST-": the range is fetched in pieces (a suffix range,
// "-N", is not).
bool ParseRange(const std::string& range, int64_t& first, int64_t& last) {
  size_t dash = range.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  char* end = nullptr;
  first = std::strtoll(range.c_str(), &end, 10);
  if (end != range.c_str() + dash || first < 0) return false;
  if (dash + 1 == range.size()) {
    last = std::numeric_limits<int64_t>::max();
    return true;
  }
  last = std::strtoll(range.c_str() + dash + 1, &end, 10);
  return *end == '\0' && last >= first;
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
  return std::sscanf(value.c_str(), "bytes %" SCNd64 "-%" SCNd64 "/%" SCNd64, &first, &last, &total) == 3;
}

struct Closer {
  emscripten_fetch_t* f;
  ~Closer() { emscripten_fetch_close(f); }
};

}  // namespace

struct HttpTransfer::State {};

HttpTransfer::HttpTransfer() : state_(std::make_unique<State>()) {}
HttpTransfer::~HttpTransfer() = default;

namespace {

// One synchronous fetch of `request`, for the bytes `range` ("FIRST-LAST",
// or none when empty). Throws HttpError when no answer came.
emscripten_fetch_t* FetchOnce(const HttpRequest& request, const std::string& range) {
  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::string body;
  std::vector<std::string> headerText;
  if (request.postForm) {
    std::strcpy(attr.requestMethod, "POST");
    body = FormBody(request.form);
    attr.requestData = body.data();
    attr.requestDataSize = body.size();
    headerText.insert(headerText.end(), {"Content-Type", "application/x-www-form-urlencoded"});
  } else {
    std::strcpy(attr.requestMethod, request.headOnly ? "HEAD" : "GET");
  }
  if (!range.empty()) headerText.insert(headerText.end(), {"Range", "bytes=" + range});
  for (const std::string& h : request.headers) {
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    size_t value = h.find_first_not_of(' ', colon + 1);
    headerText.push_back(h.substr(0, colon));
    headerText.push_back(value == std::string::npos ? "" : h.substr(value));
  }
  std::vector<const char*> headers;
  for (const std::string& h : headerText) headers.push_back(h.c_str());
  headers.push_back(nullptr);
  attr.requestHeaders = headers.data();
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY | EMSCRIPTEN_FETCH_SYNCHRONOUS | EMSCRIPTEN_FETCH_REPLACE;
  // The browser has no stall rule: a request that is not answered within
  // the total time-out (or, without one, the connect and stall time-outs
  // together) fails.
  auto timeout = request.options.totalTimeout.count() > 0
                     ? request.options.totalTimeout
                     : request.options.connectTimeout + request.options.stallTimeout;
  attr.timeoutMSecs = static_cast<unsigned long>(timeout.count());

  emscripten_fetch_t* fetch = emscripten_fetch(&attr, request.url.c_str());
  if (!fetch) throw HttpError(request.url, 0, request.url + ": the browser refused the request");
  // Status 0: no answer (a network failure, a refused cross-origin answer,
  // a time-out).
  if (fetch->status == 0) {
    std::string why = fetch->statusText;
    emscripten_fetch_close(fetch);
    throw HttpError(request.url, 0, request.url + ": no answer (" + why + ")");
  }
  return fetch;
}

bool Deliver(emscripten_fetch_t* fetch, const HttpHead& head, const HttpHandlers& handlers) {
  if (handlers.head && !handlers.head(head)) return false;
  if (handlers.body && fetch->numBytes > 0 && !handlers.body(fetch->data, static_cast<size_t>(fetch->numBytes)))
    return false;
  return !handlers.betweenReads || handlers.betweenReads();
}

}  // namespace

bool HttpTransfer::Perform(const HttpRequest& request, const HttpHandlers& handlers, StopSignal* stop) {
  if (stop && stop->Requested()) throw HttpStopped(request.url);
  if (emscripten_is_main_browser_thread())
    throw HttpError(request.url, 0, request.url + ": a transfer cannot wait on the browser's main thread");
  if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0)
    throw HttpError(request.url, 0, request.url + ": only http and https addresses are fetched");

  int64_t first = 0;
  int64_t last = 0;
  if (request.postForm || request.headOnly || !ParseRange(request.range, first, last)) {
    emscripten_fetch_t* fetch = FetchOnce(request, request.range);
    Closer closer{fetch};
    if (stop && stop->Requested()) throw HttpStopped(request.url);
    return Deliver(fetch, HeadOf(fetch), handlers);
  }

  // A synchronous fetch hands its answer over whole: a range is fetched in
  // pieces, each handed on as it arrives, so that a long range is written
  // (and a download's blocks marked) as it comes in, and a stop ends it
  // between pieces. The handlers see one answer: the first piece's head,
  // its Content-Range and Content-Length those of the whole range.
  std::string tag;
  int64_t total = -1;
  int64_t end = last;
  for (int64_t at = first;;) {
    const int64_t pieceLast = std::min(end, at + kPieceBytes - 1);
    const std::string piece = std::to_string(at) + "-" + std::to_string(pieceLast);
    emscripten_fetch_t* fetch = FetchOnce(request, piece);
    Closer closer{fetch};
    if (stop && stop->Requested()) throw HttpStopped(request.url);
    HttpHead head = HeadOf(fetch);
    int64_t f = -1;
    int64_t l = -1;
    int64_t t = -1;
    const bool ranged = head.status == 206 && ParseContentRange(head.Get("content-range"), f, l, t) && f == at &&
                        l >= f && l <= pieceLast && fetch->numBytes == static_cast<uint64_t>(l - f + 1);
    if (at == first) {
      // Anything but the piece asked for (the whole file, an error, 416)
      // is the answer as it came.
      if (!ranged) return Deliver(fetch, head, handlers);
      total = t;
      tag = head.Get("etag");
      end = std::min(last, total - 1);
      head.fields["content-range"] = "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                                     std::to_string(total);
      head.fields["content-length"] = std::to_string(end - first + 1);
      if (handlers.head && !handlers.head(head)) return false;
    } else if (!ranged || t != total || head.Get("etag") != tag) {
      throw HttpError(request.url, head.status,
                      request.url + ": bytes " + piece + " came as HTTP " + std::to_string(head.status) + " \"" +
                          head.Get("content-range") + "\", not the rest of the answer begun");
    }
    if (handlers.body && !handlers.body(fetch->data, static_cast<size_t>(fetch->numBytes))) return false;
    if (handlers.betweenReads && !handlers.betweenReads()) return false;
    at = l + 1;
    if (at > end) return true;
  }
}

}  // namespace quandelle
