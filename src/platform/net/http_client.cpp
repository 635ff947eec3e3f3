/*
 * Runs one HTTP or HTTPS request at a time over libcurl and hands the answer to the caller's
 * handlers as it arrives. Perform sets up the easy handle afresh, then drives it through a multi
 * handle in its own loop, so that a stop request, a stall or the betweenReads handler can end the
 * wait. The libcurl callbacks get the State as their user pointer and leave there the parsed head
 * and the flags from which Perform picks its outcome. That outcome is true for a completed
 * transfer, false when a handler ended it, and an exception for a stop or an error. The CA file is
 * a process-wide setting behind a mutex, read anew by each Perform.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/core/text.h"

namespace quandelle {
namespace {

constexpr long kMaxRedirects = 5;
// A waiting transfer calls its betweenReads handler at least this often.
constexpr int kBetweenReadsMs = 50;
constexpr const char* kLoopback = "localhost,127.0.0.1,::1";

void EnsureCurl() {
  // libcurl's process-wide set-up, before the first handle of any thread.
  static std::once_flag once;
  // Threads that arrive during the set-up wait here until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The header request reads no body; a small receive window keeps the server
// from pushing megabytes of it before the transfer ends.
int SmallReceiveWindow(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int size = 4096;
    // The result is ignored: if the system refuses the size, the transfer still goes ahead with
    // the default window.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return CURL_SOCKOPT_OK;
}

// The file of TrustAuthoritiesOf, empty for the system's authorities.
std::mutex authoritiesMutex;
std::string authoritiesFile;

std::string AuthoritiesFile() {
  std::lock_guard lock(authoritiesMutex);
  return authoritiesFile;
}

}  // namespace

// Checks the file before taking the lock, so a throw leaves the earlier setting in place. Only the
// path is kept, and a Perform already running goes on with the path it copied.
void TrustAuthoritiesOf(const std::string& pemFile) {
  if (!pemFile.empty()) {
    std::ifstream in(pemFile, std::ios::binary);
    if (!in) throw std::runtime_error("CA file " + pemFile + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      throw std::runtime_error("CA file " + pemFile + ": no PEM certificate in it");
  }
  std::lock_guard lock(authoritiesMutex);
  authoritiesFile = pemFile;
}

std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  if (!env || !*env) return kLoopback;
  std::string list = Trim(env);
  if (list == "*") return list;  // libcurl honours "*" only as the whole list
  return std::string(kLoopback) + "," + list;
}

// ---------------------------------------------------------------------------
// HttpTransfer.

struct HttpTransfer::State {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* headerList = nullptr;
  std::string noProxy;
  std::string authorities;  // the CA file of this Perform, empty: the system's

  // One Perform.
  const HttpHandlers* handlers = nullptr;
  StopSignal* stop = nullptr;
  HttpHead head;
  bool headDone = false;
  bool endedByHandler = false;

  // libcurl calls this once for each header line, the status line and the closing blank line
  // included. Returning anything but the full length makes libcurl fail the transfer, which is how
  // a handler's refusal stops it.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    size_t length = size * count;
    std::string line = Trim(std::string(data, length));
    if (line.rfind("HTTP/", 0) == 0) {
      // Each answer (a redirect, a 1xx reply, the final one) starts anew.
      s.head = HttpHead{};
      s.headDone = false;
      size_t space = line.find(' ');
      // "HTTP/1.1 206 Partial Content" gives 206: strtol starts after the first space and stops at
      // the next one.
      if (space != std::string::npos) s.head.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
      return length;
    }
    if (line.empty()) {
      // A 3xx answer with a location is one libcurl will follow, so its head is not reported. One
      // without, such as a 304, is final and goes to the handler.
      bool followed = s.head.status >= 300 && s.head.status < 400 && !s.head.Get("location").empty();
      if (s.head.status >= 200 && !followed && !s.headDone) {
        s.headDone = true;
        if (s.handlers->head && !s.handlers->head(s.head)) {
          s.endedByHandler = true;
          return 0;
        }
      }
      return length;
    }
    size_t colon = line.find(':');
    // Names are stored in lower case, which is why the lookup above asks for "location". Only the
    // first colon splits the line, so a URL in the value stays whole; a repeated field keeps its
    // last value.
    if (colon != std::string::npos) s.head.fields[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    size_t length = size * count;
    if (s.handlers->body && !s.handlers->body(data, length)) {
      s.endedByHandler = true;
      return 0;
    }
    return length;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& s = *static_cast<State*>(user);
    // A non-zero return makes libcurl abort the transfer.
    return s.stop && s.stop->Requested() ? 1 : 0;
  }
};

HttpTransfer::HttpTransfer() : state_(std::make_unique<State>()) {
  EnsureCurl();
  state_->easy = curl_easy_init();
  state_->multi = curl_multi_init();
  state_->noProxy = NoProxyList();
  if (!state_->easy || !state_->multi) throw std::runtime_error("cannot start an HTTP transfer (out of memory)");
}

HttpTransfer::~HttpTransfer() {
  if (state_->multi) curl_multi_cleanup(state_->multi);
  if (state_->easy) curl_easy_cleanup(state_->easy);
  curl_slist_free_all(state_->headerList);
}

bool HttpTransfer::Perform(const HttpRequest& request, const HttpHandlers& handlers, StopSignal* stop) {
  State& s = *state_;
  CURL* easy = s.easy;
  // Clears the options of the previous Perform but keeps live connections, so a further request to
  // the same server can reuse one.
  curl_easy_reset(easy);
  curl_slist_free_all(s.headerList);
  s.headerList = nullptr;
  s.errorBuffer[0] = '\0';
  s.handlers = &handlers;
  s.stop = stop;
  s.head = HttpHead{};
  s.headDone = false;
  s.endedByHandler = false;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, s.noProxy.c_str());
  s.authorities = AuthoritiesFile();
  if (!s.authorities.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.authorities.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.options.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.options.totalTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, State::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, State::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  // Without this libcurl never calls OnProgress.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, State::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
  if (request.receiveBuffer > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, request.receiveBuffer);
  if (request.headOnly) curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, SmallReceiveWindow);
  if (!request.range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, request.range.c_str());
  for (const std::string& header : request.headers) s.headerList = curl_slist_append(s.headerList, header.c_str());
  if (s.headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);
  if (request.postForm) {
    std::string fields;
    for (const auto& [key, value] : request.form) {
      char* k = curl_easy_escape(easy, key.data(), static_cast<int>(key.size()));
      char* v = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
      if (!fields.empty()) fields += '&';
      fields.append(k ? k : "").append("=").append(v ? v : "");
      curl_free(k);
      curl_free(v);
    }
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size has to be set before COPYPOSTFIELDS, which uses it to know how much to copy. The
    // copy is needed because fields is gone before the transfer starts.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(fields.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, fields.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  // The multi handle's wait is what a stop wakes; the progress callback then
  // ends the transfer (and ends it too where libcurl waits by itself).
  uint64_t waker = stop ? stop->AddWaker([multi = s.multi] { curl_multi_wakeup(multi); }) : 0;
  curl_multi_add_handle(s.multi, easy);
  CURLcode result = CURLE_OK;
  bool done = false;
  bool endedBetweenReads = false;
  std::string stallError;
  using Clock = std::chrono::steady_clock;
  const auto stallTimeout = request.options.stallTimeout;
  auto lastData = Clock::now();
  curl_off_t lastSize = 0;
  int pollMs = 1000;
  // A quarter of the stall limit, kept within 10 to 1000 ms: 2000 gives 500, 30000 gives 1000. A
  // betweenReads handler lowers either to 50.
  if (stallTimeout.count() > 0) pollMs = static_cast<int>(std::clamp<long>(stallTimeout.count() / 4, 10, 1000));
  if (handlers.betweenReads) pollMs = std::min(pollMs, kBetweenReadsMs);
  while (!done) {
    // Checked after the waker was added: a stop that came first is seen
    // here, and one that comes later wakes the poll.
    if (stop && stop->Requested()) break;
    int running = 0;
    if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (handlers.betweenReads && !handlers.betweenReads()) {
      endedBetweenReads = true;
      break;
    }
    if (stallTimeout.count() > 0) {
      // The clock starts before the connection is made, so a slow connect or a late first byte
      // counts as a stall too. Any change in the size restarts it.
      curl_off_t size = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
      auto now = Clock::now();
      if (size != lastSize) {
        lastSize = size;
        lastData = now;
      } else if (now - lastData >= stallTimeout) {
        stallError = "no data for " + std::to_string(stallTimeout.count()) + " ms";
        break;
      }
    }
    curl_multi_poll(s.multi, nullptr, 0, pollMs, nullptr);
  }
  // The easy handle leaves the multi handle before the header list it points to is freed.
  curl_multi_remove_handle(s.multi, easy);
  if (stop) stop->RemoveWaker(waker);
  curl_slist_free_all(s.headerList);
  s.headerList = nullptr;

  // The order decides the outcome: a stop wins even over a finished transfer, and a handler's
  // ending must be tested before result, which then holds libcurl's write error.
  if (stop && stop->Requested()) throw HttpStopped(request.url);
  if (s.endedByHandler || endedBetweenReads) return false;
  // Stays 0 if no final head came, for instance when the redirect limit is exceeded.
  long status = s.headDone ? s.head.status : 0;
  if (!stallError.empty()) throw HttpError(request.url, status, request.url + ": " + stallError);
  // The loop can end with nothing running and no completion message; that must not pass for
  // success.
  if (!done && result == CURLE_OK) result = CURLE_RECV_ERROR;
  if (result != CURLE_OK) {
    std::string why = s.errorBuffer[0] ? std::string(s.errorBuffer) : std::string(curl_easy_strerror(result));
    if (result == CURLE_PEER_FAILED_VERIFICATION)
      why += s.authorities.empty() ? " (the authority that signed the server's certificate is not trusted: a CA file "
                                     "naming it, --ca-file or QUANDELLE_CA_FILE, trusts it)"
                                   : " (with the authorities of " + s.authorities + ")";
    throw HttpError(request.url, status, request.url + ": " + why);
  }
  // Reached for any HTTP status: a 404 returns true as well, and the caller learns of it through
  // the head handler.
  return true;
}

}  // namespace quandelle
