// HttpTransfer (platform/net/http_client.h) in the browser: one synchronous
// fetch per request, which the browser allows on a worker thread only (the
// downloader's and the requests' threads); on the main thread a transfer is
// refused, because waiting there would stop the page. The browser follows
// redirects and applies its own time-outs; the answer arrives whole, and is
// then handed to the handlers as the native transfer hands its parts.
#include <emscripten/fetch.h>
#include <emscripten/threading.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/http_client.h"

namespace quandelle {
namespace {

std::string FormBody(const HttpRequest::Form& form) {
  auto escape = [](const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += escape(name) + '=' + escape(value);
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

}  // namespace

struct HttpTransfer::State {};

HttpTransfer::HttpTransfer() : state_(std::make_unique<State>()) {}
HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::Perform(const HttpRequest& request, const HttpHandlers& handlers, StopSignal* stop) {
  if (stop && stop->Requested()) throw HttpStopped(request.url);
  if (emscripten_is_main_browser_thread())
    throw HttpError(request.url, 0, request.url + ": a transfer cannot wait on the browser's main thread");
  if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0)
    throw HttpError(request.url, 0, request.url + ": only http and https addresses are fetched");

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
  if (!request.range.empty()) headerText.insert(headerText.end(), {"Range", "bytes=" + request.range});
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
  if (request.options.totalTimeout.count() > 0)
    attr.timeoutMSecs = static_cast<unsigned long>(request.options.totalTimeout.count());

  emscripten_fetch_t* fetch = emscripten_fetch(&attr, request.url.c_str());
  if (!fetch) throw HttpError(request.url, 0, request.url + ": the browser refused the request");
  struct Closer {
    emscripten_fetch_t* f;
    ~Closer() { emscripten_fetch_close(f); }
  } closer{fetch};
  if (stop && stop->Requested()) throw HttpStopped(request.url);
  // Status 0: no answer (a network failure, a refused cross-origin answer,
  // a time-out).
  if (fetch->status == 0) throw HttpError(request.url, 0, request.url + ": no answer (" + fetch->statusText + ")");
  if (handlers.head && !handlers.head(HeadOf(fetch))) return false;
  if (handlers.body && fetch->numBytes > 0 && !handlers.body(fetch->data, static_cast<size_t>(fetch->numBytes)))
    return false;
  if (handlers.betweenReads && !handlers.betweenReads()) return false;
  return true;
}

}  // namespace quandelle
