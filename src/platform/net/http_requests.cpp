// The whole requests of http_client.h, made of one HttpTransfer each: the
// same code over libcurl natively and over fetch in the browser.
#include <algorithm>
#include <string>

#include "platform/net/http_client.h"

namespace quandelle {

HttpError::HttpError(std::string url, long status, const std::string& what)
    : std::runtime_error(what), url_(std::move(url)), status_(status) {}

// The handlers write into the locals here by reference, which holds because Perform runs the
// request to its end before returning. Its return value is not needed: a handler returns false
// only after setting tooLarge.
HttpResponse HttpFetch(const HttpRequest& request, StopSignal* stop) {
  HttpTransfer transfer;
  HttpResponse response;
  HttpHandlers handlers;
  const size_t bound = request.maxBodyBytes;
  bool tooLarge = false;
  handlers.head = [&](const HttpHead& head) {
    response.head = head;
    // An answer that says it is too long is not read at all.
    std::string length = head.Get("content-length");
    // Only a field of digits alone counts, and one of more than 19 digits is taken as too long
    // without parsing: 19 digits still fit the 64 bits of stoull, which would throw on overflow.
    if (bound && !length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
        (length.size() > 19 || std::stoull(length) > bound))
      tooLarge = true;
    return !tooLarge;
  };
  handlers.body = [&](const char* data, size_t size) {
    // The kept body never exceeds the bound, so the subtraction cannot wrap. With a bound of 10
    // and 8 bytes kept, a chunk of 3 is refused whole, while one of 2 fills the body exactly.
    if (bound && size > bound - response.body.size()) {
      tooLarge = true;
      return false;
    }
    response.body.append(data, size);
    return true;
  };
  transfer.Perform(request, handlers, stop);
  // An error status wins over the size: a 404 with an oversized body is reported as HTTP 404.
  if (tooLarge && response.head.status < 400)
    throw HttpError(request.url, response.head.status,
                    request.url + ": more than the " + std::to_string(bound) + " bytes this request reads");
  if (response.head.status >= 400) {
    throw HttpError(request.url, response.head.status,
                    request.url + ": HTTP " + std::to_string(response.head.status));
  }
  return response;
}

namespace {

HttpResult ResultOf(const HttpRequest& request) {
  HttpResult result;
  try {
    HttpResponse response = HttpFetch(request);
    result.status = response.head.status;
    result.body = std::move(response.body);
  } catch (const HttpError& e) {
    result.status = e.Status();
    result.error = e.what();
  } catch (const std::exception& e) {
    result.error = request.url + ": " + e.what();
  }
  return result;
}

HttpRequest WithTotalTimeout(std::string url, long timeoutMs) {
  HttpRequest request;
  request.url = std::move(url);
  request.options.totalTimeout = std::chrono::milliseconds(timeoutMs);
  // Connecting never gets longer than the whole request: 3000 ms lowers the default of 10000 to
  // 3000, while 30000 leaves it alone.
  request.options.connectTimeout = std::min(request.options.connectTimeout, request.options.totalTimeout);
  return request;
}

}  // namespace

HttpResult HttpGet(const std::string& url, long timeoutMs) { return ResultOf(WithTotalTimeout(url, timeoutMs)); }

HttpResult HttpPostForm(const std::string& url, const std::map<std::string, std::string>& form,
                        long timeoutMs) {
  HttpRequest request = WithTotalTimeout(url, timeoutMs);
  request.postForm = true;
  request.form.assign(form.begin(), form.end());
  return ResultOf(request);
}

}  // namespace quandelle
