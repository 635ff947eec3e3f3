// The whole requests of http_client.h, made of one HttpTransfer each: the
// same code over libcurl natively and over fetch in the browser.
#include <algorithm>

#include "platform/net/http_client.h"

namespace quandelle {

HttpError::HttpError(std::string url, long status, const std::string& what)
    : std::runtime_error(what), url_(std::move(url)), status_(status) {}

HttpResponse HttpFetch(const HttpRequest& request, StopSignal* stop) {
  HttpTransfer transfer;
  HttpResponse response;
  HttpHandlers handlers;
  handlers.head = [&response](const HttpHead& head) {
    response.head = head;
    return true;
  };
  handlers.body = [&response](const char* data, size_t size) {
    response.body.append(data, size);
    return true;
  };
  transfer.Perform(request, handlers, stop);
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
