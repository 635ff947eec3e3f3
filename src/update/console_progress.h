// Running a Download to its end from a command-line tool: waits for
// completion, failure or a stop signal (SIGINT, SIGTERM), and shows progress
// on stderr: a bar with rate, speed and ETA when stderr is a terminal, one
// line per 10 % otherwise.
//
// Call BlockStopSignals() once on the main thread before any thread is
// started (threads inherit the mask), so that the signals reach only the
// waiting loop. Main thread only.
#pragma once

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

// Starts `download` (if not started), waits and stops it (Stop) at the end,
// whatever the outcome. `label` names the file on the progress lines.
DownloadResult RunDownloadToEnd(Download& download, const std::string& label);

}  // namespace quandelle
