/*
 * Runs HTTP requests through libcurl in two ways. Blocking requests gather the whole answer in
 * memory, and a job can run one on a detached thread that publishes the result through a flag.
 * Streaming transfers drive an easy handle through a multi handle, so that a stop signal raised on
 * another thread can wake and end them. Both ways set up the library before creating a handle and
 * share one set of common options.
 */
#include "update/http.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace quandelle {
namespace {

// libcurl takes a return value other than the size it offered as a write error and ends the
// transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The timeout covers the whole request, connecting included. A status of 400 or more sets the
// error but keeps the answer's body.
HttpResult RunBlocking(CURL* easy, const std::string& url, long timeoutMs) {
  HttpResult result;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  if (code != CURLE_OK) {
    result.error = url + ": " + (errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
  } else if (result.status >= 400) {
    result.error = url + ": HTTP " + std::to_string(result.status);
  }
  return result;
}

}  // namespace

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyCommonCurlOptions(CURL* easy) {
  // Without this, libcurl may use signals for name lookup time-outs, which is unsafe in a process
  // with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
}

HttpResult HttpGet(const std::string& url, long timeoutMs) {
  EnsureCurl();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  ApplyCommonCurlOptions(easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  return RunBlocking(easy.get(), url, timeoutMs);
}

HttpResult HttpPostForm(const std::string& url, const std::map<std::string, std::string>& form,
                        long timeoutMs) {
  EnsureCurl();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  ApplyCommonCurlOptions(easy.get());
  std::string fields;
  // Keys and values are escaped separately, so {a: "x y", b: "1&2"} becomes a=x%20y&b=1%262.
  for (const auto& [key, value] : form) {
    char* k = curl_easy_escape(easy.get(), key.data(), static_cast<int>(key.size()));
    char* v = curl_easy_escape(easy.get(), value.data(), static_cast<int>(value.size()));
    if (!fields.empty()) fields += '&';
    fields.append(k).append("=").append(v);
    curl_free(k);
    curl_free(v);
  }
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(fields.size()));
  curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, fields.c_str());
  return RunBlocking(easy.get(), url, timeoutMs);
}

std::shared_ptr<HttpJob> HttpJob::Get(const std::string& url, long timeoutMs) {
  auto job = std::make_shared<HttpJob>();
  // The thread's own reference keeps the job alive if the caller drops it. The result is written
  // before the release store, so a reader that acquires the flag as true sees it whole.
  std::thread([job, url, timeoutMs] {
    job->result_ = HttpGet(url, timeoutMs);
    job->done_.store(true, std::memory_order_release);
  }).detach();
  return job;
}

std::shared_ptr<HttpJob> HttpJob::PostForm(const std::string& url, std::map<std::string, std::string> form,
                                           long timeoutMs) {
  auto job = std::make_shared<HttpJob>();
  std::thread([job, url, form = std::move(form), timeoutMs] {
    job->result_ = HttpPostForm(url, form, timeoutMs);
    job->done_.store(true, std::memory_order_release);
  }).detach();
  return job;
}

bool StopSignal::Request() {
  bool raised = !stop_.exchange(true);
  // Taking the lock after setting the flag means a waiter either sees the flag or is already
  // waiting when notified.
  std::lock_guard lock(mutex_);
  for (CURLM* multi : multis_) curl_multi_wakeup(multi);
  wake_.notify_all();
  return raised;
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

void StopSignal::Attach(CURLM* multi) {
  std::lock_guard lock(mutex_);
  multis_.push_back(multi);
}

// Blocks while Request walks the list, so no wake-up can reach the handle after this returns.
void StopSignal::Detach(CURLM* multi) {
  std::lock_guard lock(mutex_);
  multis_.erase(std::remove(multis_.begin(), multis_.end(), multi), multis_.end());
}

Transfer::Transfer() {
  EnsureCurl();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
}

Transfer::~Transfer() {
  curl_multi_cleanup(multi_);
  curl_easy_cleanup(easy_);
}

CURL* Transfer::Prepare() {
  // A reset clears the options but keeps live connections, so the error buffer must be registered
  // again.
  curl_easy_reset(easy_);
  ApplyCommonCurlOptions(easy_);
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  return easy_;
}

CURLcode Transfer::Perform(StopSignal& stop, std::chrono::milliseconds idleTimeout,
                           const std::function<bool()>& betweenReads) {
  stop.Attach(multi_);
  curl_multi_add_handle(multi_, easy_);
  CURLcode result = CURLE_OK;
  bool done = false;
  idleError_.clear();
  using Clock = std::chrono::steady_clock;
  auto lastData = Clock::now();
  curl_off_t lastSize = 0;
  int pollMs = 1000;
  // A quarter of the time-out, within 10 to 1000 ms: 200 gives 50, 20000 gives 1000.
  if (idleTimeout.count() > 0) pollMs = static_cast<int>(std::clamp<long>(idleTimeout.count() / 4, 10, 1000));
  // The flag is checked after Attach, so a Request that came first is seen
  // here and one that comes later wakes the poll.
  while (!done) {
    if (stop.Requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Runs after each round, even one that brought no data, so the callback can act on elapsed
    // time.
    if (betweenReads && !betweenReads()) {
      result = CURLE_WRITE_ERROR;
      break;
    }
    // Only body bytes count as progress, so connecting and waiting for headers use up the idle
    // time too.
    if (idleTimeout.count() > 0) {
      curl_off_t size = 0;
      curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &size);
      auto now = Clock::now();
      if (size != lastSize) {
        lastSize = size;
        lastData = now;
      } else if (now - lastData >= idleTimeout) {
        idleError_ = "no data for " + std::to_string(idleTimeout.count()) + " ms";
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
    }
    curl_multi_poll(multi_, nullptr, 0, pollMs, nullptr);
  }
  // Also cuts off an unfinished transfer, and lets the next Perform add the handle again.
  curl_multi_remove_handle(multi_, easy_);
  stop.Detach(multi_);
  // Nothing left running but no completion message: reported as a failure, not as success.
  if (!done && result == CURLE_OK) result = CURLE_RECV_ERROR;
  return result;
}

std::string Transfer::ErrorText(CURLcode code) const {
  // Perform itself decides the idle time-out, so libcurl's buffer does not describe it.
  if (!idleError_.empty()) return idleError_;
  return errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(code));
}

}  // namespace quandelle
