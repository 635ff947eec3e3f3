// ?bench=tracker: instead of the app, the page times the feature tracker on
// the frames of bench_web_tracker_bench (fetched from `setAddress`, a folder
// holding its frames.txt), as bench/web-tracker runs it beside the native
// figures. It runs on a thread of its own, which fetches and waits; the main
// thread does nothing for it. Log lines "wasm: ..." carry the figures, the
// last one is "bench: done" (or an error line "bench: failed: CAUSE").
#pragma once

#include <string>

namespace quandelle {

void StartTrackerBench(const std::string& setAddress);

}  // namespace quandelle
