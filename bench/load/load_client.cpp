// load_client: many simulated readers of a content server at once, for
// bench/content-load. Each reader is one connection (kept alive) that makes
// one request after another:
//
//   --mode manifest   POSTs the manifest's form (--form, "book_id=...") to
//                     --url until --seconds have passed
//   --mode range      downloads the --length bytes of --url in ranges of
//                     --block bytes, as the app's downloader does, and
//                     begins again, until --seconds have passed
//
// Readers connect from --sources loopback addresses (127.0.0.2 and on, in
// turn), as readers from many machines would, so that a server's limits per
// client address are met as they would be. A 503 is a refusal: the reader
// waits its Retry-After (1 s without one) and asks again. Any other answer
// than 200 or 206 with the length asked for, a cut connection or a request
// that takes longer than --timeout seconds is a failure.
//
// One process, one thread: libcurl's multi interface on epoll. Prints one
// JSON line of counts; with --latencies FILE also writes the time of every
// answered request (200, 206) in microseconds, as native uint32 values.
#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode, url, form;
  int readers = 100;
  int sources = 32;
  int firstSource = 0;  // the first reader's source is 127.0.0.(2 + firstSource)
  double seconds = 10;
  double timeout = 30;
  uint64_t length = 0, block = 262144;
  std::string latencies;
};

struct Counts {
  uint64_t answered = 0, refused = 0, failed = 0, bytes = 0;
  uint64_t books = 0;  // range mode: whole books downloaded
  double seconds = 0;
  std::vector<std::string> failures;  // the first few, to show
  std::vector<uint32_t> micros;
};

struct Reader {
  CURL* easy = nullptr;
  std::string source, range;
  uint64_t next = 0;       // range mode: the first byte of the next range
  uint64_t expected = 0;   // bytes the answer must carry
  uint64_t received = 0;
  Clock::time_point resumeAt{};
  bool waiting = false;
  char error[CURL_ERROR_SIZE] = {};
};

size_t Discard(char*, size_t size, size_t count, void* user) {
  static_cast<Reader*>(user)->received += size * count;
  return size * count;
}

class Load {
 public:
  explicit Load(const Options& o) : o_(o), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(o.readers + 16));
    readers_.resize(static_cast<size_t>(o.readers));
    for (size_t i = 0; i < readers_.size(); ++i) {
      Reader& r = readers_[i];
      r.source = "host!127.0.0." + std::to_string(2 + (o.firstSource + static_cast<int>(i)) % o.sources);
      r.easy = curl_easy_init();
      curl_easy_setopt(r.easy, CURLOPT_URL, o.url.c_str());
      curl_easy_setopt(r.easy, CURLOPT_INTERFACE, r.source.c_str());
      curl_easy_setopt(r.easy, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(r.easy, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(r.easy, CURLOPT_WRITEDATA, &r);
      curl_easy_setopt(r.easy, CURLOPT_PRIVATE, &r);
      curl_easy_setopt(r.easy, CURLOPT_ERRORBUFFER, r.error);
      curl_easy_setopt(r.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout * 1000));
      curl_easy_setopt(r.easy, CURLOPT_NOSIGNAL, 1L);
      if (o.mode == "manifest") curl_easy_setopt(r.easy, CURLOPT_POSTFIELDS, o_.form.c_str());
    }
  }

  ~Load() {
    for (Reader& r : readers_) {
      curl_multi_remove_handle(multi_, r.easy);
      curl_easy_cleanup(r.easy);
    }
    curl_multi_cleanup(multi_);
    ::close(epoll_);
  }

  Counts Run() {
    start_ = Clock::now();
    end_ = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.seconds));
    for (Reader& r : readers_) Begin(r);
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    epoll_event events[256];
    while (inFlight_ > 0 || Waiting()) {
      int wait = 100;
      if (timerMs_ >= 0) wait = std::min(wait, static_cast<int>(timerMs_));
      int got = ::epoll_wait(epoll_, events, 256, wait);
      if (got < 0 && errno != EINTR) throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
      for (int i = 0; i < got; ++i) {
        int flags = (events[i].events & EPOLLIN ? CURL_CSELECT_IN : 0) |
                    (events[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                    (events[i].events & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(multi_, events[i].data.fd, flags, &running);
      }
      if (got == 0 || (timerMs_ >= 0 && Clock::now() >= timerAt_)) {
        timerMs_ = -1;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      Collect();
      const Clock::time_point now = Clock::now();
      for (Reader& r : readers_) {
        if (r.waiting && now >= r.resumeAt) {
          r.waiting = false;
          Begin(r);
        }
      }
    }
    counts_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return counts_;
  }


 private:
  bool Waiting() const {
    return std::any_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.waiting; });
  }

  // Starts the reader's next request, unless it is done.
  void Begin(Reader& r) {
    const bool timeUp = Clock::now() >= end_;
    if (o_.mode == "manifest") {
      if (timeUp) return;
    } else {
      if (r.next >= o_.length) {
        // The whole book: the reader begins it again.
        ++counts_.books;
        r.next = 0;
      }
      if (timeUp) return;
      const uint64_t last = std::min(o_.length, r.next + o_.block) - 1;
      r.range = std::to_string(r.next) + "-" + std::to_string(last);
      r.expected = last - r.next + 1;
      curl_easy_setopt(r.easy, CURLOPT_RANGE, r.range.c_str());
    }
    r.received = 0;
    r.error[0] = '\0';
    curl_multi_add_handle(multi_, r.easy);
    ++inFlight_;
  }

  void Fail(const std::string& why) {
    ++counts_.failed;
    if (counts_.failures.size() < 5) counts_.failures.push_back(why);
  }

  void Collect() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      Reader* r = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
      const CURLcode result = message->data.result;
      long status = 0;
      curl_off_t micros = 0, retryAfter = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &micros);
      curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
      curl_multi_remove_handle(multi_, easy);
      --inFlight_;
      counts_.bytes += r->received;
      if (result != CURLE_OK) {
        Fail(std::string(curl_easy_strerror(result)) + ": " + r->error);
      } else if (status == 503) {
        ++counts_.refused;
        r->waiting = true;
        r->resumeAt = Clock::now() + std::chrono::seconds(retryAfter > 0 ? retryAfter : 1);
        continue;
      } else if (o_.mode == "manifest" ? status != 200 : status != 206 || r->received != r->expected) {
        Fail("status " + std::to_string(status) + ", " + std::to_string(r->received) + " bytes");
      } else {
        ++counts_.answered;
        counts_.micros.push_back(static_cast<uint32_t>(std::min<curl_off_t>(micros, UINT32_MAX)));
        if (o_.mode == "range") r->next += r->expected;
      }
      Begin(*r);
    }
  }

  static int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* self = static_cast<Load*>(user);
    epoll_event event{};
    event.data.fd = s;
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(self->epoll_, EPOLL_CTL_DEL, s, &event);
      return 0;
    }
    event.events = (what & CURL_POLL_IN ? uint32_t{EPOLLIN} : 0u) | (what & CURL_POLL_OUT ? uint32_t{EPOLLOUT} : 0u);
    if (::epoll_ctl(self->epoll_, EPOLL_CTL_MOD, s, &event) != 0) ::epoll_ctl(self->epoll_, EPOLL_CTL_ADD, s, &event);
    return 0;
  }

  static int OnTimer(CURLM*, long ms, void* user) {
    auto* self = static_cast<Load*>(user);
    self->timerMs_ = ms;
    if (ms >= 0) self->timerAt_ = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  const Options& o_;
  int epoll_;
  CURLM* multi_ = nullptr;
  std::vector<Reader> readers_;
  int inFlight_ = 0;
  long timerMs_ = -1;
  Clock::time_point timerAt_{}, start_{}, end_{};
  Counts counts_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--mode") o.mode = value;
    else if (key == "--url") o.url = value;
    else if (key == "--form") o.form = value;
    else if (key == "--readers") o.readers = std::stoi(value);
    else if (key == "--sources") o.sources = std::stoi(value);
    else if (key == "--first-source") o.firstSource = std::stoi(value);
    else if (key == "--seconds") o.seconds = std::stod(value);
    else if (key == "--timeout") o.timeout = std::stod(value);
    else if (key == "--length") o.length = std::stoull(value);
    else if (key == "--block") o.block = std::stoull(value);
    else if (key == "--latencies") o.latencies = value;
    else {
      std::cerr << "load_client: unknown option " << key << "\n";
      return 2;
    }
  }
  if ((o.mode != "manifest" && o.mode != "range") || o.url.empty() || o.readers < 1 || o.sources < 1 ||
      o.sources > 250 || (o.mode == "range" && (o.length == 0 || o.block == 0))) {
    std::cerr << "usage: load_client --mode manifest|range --url URL [--form TEXT] [--readers N] [--sources N]\n"
                 "                   [--first-source N] [--seconds S] [--timeout S] [--length BYTES] [--block BYTES]\n"
                 "                   [--latencies FILE]\n";
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Counts counts;
  {
    Load load(o);
    counts = load.Run();
  }
  curl_global_cleanup();
  if (!o.latencies.empty()) {
    std::ofstream out(o.latencies, std::ios::binary);
    out.write(reinterpret_cast<const char*>(counts.micros.data()),
              static_cast<std::streamsize>(counts.micros.size() * sizeof(uint32_t)));
  }
  nlohmann::json line = {{"answered", counts.answered}, {"refused", counts.refused}, {"failed", counts.failed},
                         {"bytes", counts.bytes}, {"books", counts.books},       {"seconds", counts.seconds},         {"failures", counts.failures}};
  std::cout << line.dump() << std::endl;
  return 0;
}
