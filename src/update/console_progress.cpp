#include "update/console_progress.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace quandelle {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string Duration(double seconds) {
  if (seconds < 0 || seconds > 99 * 3600) return "--:--";
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

DownloadResult RunDownloadToEnd(Download& download, const std::string& label) {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  const auto begin = std::chrono::steady_clock::now();
  int64_t firstLength = -1;
  int lastDecile = -1;
  bool barShown = false;

  auto show = [&](bool final) {
    int64_t length = download.ContentLength();
    int64_t done = download.FinishedLength();
    int rate = download.FinishedRate();
    if (length <= 0 && !final) return;
    if (firstLength < 0) firstLength = done;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double perSecond = elapsed > 0 ? static_cast<double>(done - firstLength) / elapsed : 0;
    double eta = perSecond > 0 ? static_cast<double>(length - done) / perSecond : -1;
    std::string speed = download.SpeedStr();
    if (terminal) {
      const int width = 30;
      int filled = std::min(width, std::max(0, rate * width / 100));
      std::string bar(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(width - filled), '.');
      std::fprintf(stderr, "\r%s [%s] %3d%%  %s  ETA %s   ", label.c_str(), bar.c_str(), rate,
                   speed.empty() ? "0KB/s" : speed.c_str(), final ? "0:00" : Duration(eta).c_str());
      barShown = true;
    } else {
      int decile = std::min(10, rate / 10);
      if (decile != lastDecile && (decile > 0 || final)) {
        std::fprintf(stderr, "%s: %d%%  %s\n", label.c_str(), rate, speed.empty() ? "0KB/s" : speed.c_str());
        lastDecile = decile;
      }
    }
  };

  download.Start();
  DownloadResult result;
  sigset_t set = StopSignals();
  // The download wakes this loop as soon as it ends; stop signals are
  // looked at every 100 ms.
  for (;;) {
    download.WaitForEnd(std::chrono::milliseconds(100));
    timespec none{0, 0};
    int signal = sigtimedwait(&set, nullptr, &none);
    if (signal > 0) {
      download.Stop();
      result.outcome = DownloadOutcome::Interrupted;
      result.signal = signal;
      break;
    }
    if (download.finish.load()) {
      download.Stop();
      show(true);
      result.outcome = DownloadOutcome::Finished;
      break;
    }
    if (download.HasFailed()) {
      download.Stop();
      result.outcome = DownloadOutcome::Failed;
      result.error = download.LastError();
      break;
    }
    show(false);
  }
  if (barShown) std::fputc('\n', stderr);
  return result;
}

}  // namespace quandelle
