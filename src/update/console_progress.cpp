/*
 * Waits for a download in 100 ms slices and after each one checks for a stop signal, the finish
 * flag and a failure, in that order, before it draws progress. The show lambda turns the bytes
 * written so far into a speed and prints it as a redrawn bar or as plain lines. The wait relies on
 * BlockStopSignals having blocked the same signals beforehand.
 */
#include "update/console_progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <utility>

namespace quandelle {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Rounds to whole seconds before choosing the form, so 3599.6 becomes 1:00:00 and not 60:00.
// Negative input, which stands for an unknown time, and anything above 99 hours give dashes.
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
  // A blocked signal stays pending instead of ending the process, which lets sigtimedwait in
  // RunDownloadToEnd collect it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// Divides by 1024 until the value is below that or the prefixes run out: 1536 becomes 1.5 and
// prints as 1.50 with Ki.
std::string Human(double value, const char* unit) {
  const char* prefixes[] = {"", "Ki", "Mi", "Gi", "Ti"};
  size_t p = 0;
  while (value >= 1024 && p + 1 < std::size(prefixes)) {
    value /= 1024;
    ++p;
  }
  char text[32];
  // The limits sit where rounding would add a digit: 9.996 would print as 10.00 with two decimals,
  // so it takes the next branch and prints as 10.0.
  if (p == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", value, unit);
  } else if (value < 9.995) {
    std::snprintf(text, sizeof text, "%.2f %s%s", value, prefixes[p], unit);
  } else if (value < 99.95) {
    std::snprintf(text, sizeof text, "%.1f %s%s", value, prefixes[p], unit);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s%s", value, prefixes[p], unit);
  }
  return text;
}

}  // namespace

std::string HumanRate(double bytesPerSecond) { return Human(std::max(0.0, bytesPerSecond), "B/s"); }

std::string HumanSize(int64_t bytes) { return Human(static_cast<double>(std::max<int64_t>(0, bytes)), "B"); }

DownloadResult RunDownloadToEnd(Download& download, const std::string& label, bool quiet) {
  using Clock = std::chrono::steady_clock;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  const auto begin = Clock::now();
  int lastDecile = -1;
  bool barShown = false;
  // Bytes written at recent moments: the speed is taken over the last two
  // seconds, once they span a tenth of a second.
  std::deque<std::pair<Clock::time_point, int64_t>> samples;

  auto show = [&](bool final) {
    if (quiet) return;
    int64_t length = download.ContentLength();
    int64_t done = download.FinishedLength();
    int rate = download.FinishedRate();
    if (length <= 0 && !final) return;
    auto now = Clock::now();
    samples.emplace_back(now, done);
    while (samples.size() > 2 && now - samples[1].first >= std::chrono::seconds(2)) samples.pop_front();
    double span = std::chrono::duration<double>(now - samples.front().first).count();
    double perSecond = -1;  // not measured yet
    if (final) {
      // Over the whole run, without what an earlier run had fetched.
      double elapsed = std::chrono::duration<double>(now - begin).count();
      int64_t fetched = done - download.ResumedLength();
      if (elapsed > 0 && fetched > 0) perSecond = static_cast<double>(fetched) / elapsed;
    } else if (span >= 0.1) {
      perSecond = static_cast<double>(done - samples.front().second) / span;
    }
    std::string speed = perSecond >= 0 ? HumanRate(perSecond) : "";
    if (terminal) {
      double eta = perSecond > 0 ? static_cast<double>(length - done) / perSecond : -1;
      const int width = 30;
      // Clamped so that neither part of the bar gets a negative length: a rate of 45 gives 13
      // marks and 17 dots.
      int filled = std::min(width, std::max(0, rate * width / 100));
      std::string bar(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(width - filled), '.');
      // The carriage return redraws the same line, and the trailing spaces cover the end of a
      // slightly longer one.
      std::fprintf(stderr, "\r%s [%s] %3d%%  %s  ETA %s   ", label.c_str(), bar.c_str(), rate,
                   speed.empty() ? "--" : speed.c_str(), final ? "0:00" : Duration(eta).c_str());
      barShown = true;
    } else {
      // 100 % is said once, by the final line, which has the run's speed.
      int decile = final ? 10 : std::min(9, rate / 10);
      // A jump from 8 % to 37 % prints one line, with 37 %; below 10 % only the final call prints.
      if (decile != lastDecile && (decile > 0 || final)) {
        if (speed.empty()) {
          std::fprintf(stderr, "%s: %d%%\n", label.c_str(), rate);
        } else {
          std::fprintf(stderr, "%s: %d%%  %s\n", label.c_str(), rate, speed.c_str());
        }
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
    // The zero timeout makes this a mere check, as WaitForEnd has done the waiting. Coming first,
    // it lets a signal win over a download that ended in the same slice.
    int signal = sigtimedwait(&set, nullptr, &none);
    if (signal > 0) {
      download.Stop();
      result.outcome = DownloadOutcome::Interrupted;
      result.signal = signal;
      break;
    }
    if (download.finish.load()) {
      download.Stop();
      if (!download.AlreadyComplete()) show(true);
      result.outcome = DownloadOutcome::Finished;
      break;
    }
    if (download.HasFailed()) {
      // A completed file that was not the expected one is fetched once more.
      if (download.RetryRefusedContent()) continue;
      download.Stop();
      result.outcome = DownloadOutcome::Failed;
      result.error = download.LastError();
      break;
    }
    show(false);
  }
  // Leaves the bar's line, so that later output starts on a new one.
  if (barShown) std::fputc('\n', stderr);
  return result;
}

}  // namespace quandelle
