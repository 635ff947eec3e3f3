// Running a Download to its end from a command-line tool: waits for
// completion, failure or a stop signal (SIGINT, SIGTERM), and shows progress
// on stderr: a bar with rate, speed and ETA when stderr is a terminal, one
// line per 10 % otherwise. Speeds are measured here, from the bytes written
// over time, and shown in binary units (B/s, KiB/s, MiB/s, GiB/s); before
// the first measurement no speed is shown.
//
// Call BlockStopSignals() once on the main thread before any thread is
// started (threads inherit the mask), so that the signals reach only the
// waiting loop. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "update/download.h"

namespace quandelle {

enum class DownloadOutcome { Finished, Failed, Interrupted };

struct DownloadResult {
  DownloadOutcome outcome = DownloadOutcome::Failed;
  std::string error;  // Failed: what failed
  int signal = 0;     // Interrupted: the signal
};

void BlockStopSignals();

// A byte count per second in binary units with three significant digits:
// "512 B/s", "12.3 KiB/s", "4.56 MiB/s".
std::string HumanRate(double bytesPerSecond);
// A byte count likewise: "600 B", "1.50 MiB".
std::string HumanSize(int64_t bytes);

// Starts `download` (if not started), waits and stops it (Stop) at the end,
// whatever the outcome. A completed file that is refused for not being the
// expected content is fetched once more from its first byte. `label` names the file on the progress lines;
// `quiet` shows none.
DownloadResult RunDownloadToEnd(Download& download, const std::string& label, bool quiet = false);

}  // namespace quandelle
