/*
 * Times the feature tracker in the browser on a set of pictures fetched from a server. A detached
 * thread reads the list of names, sorts each fetched file into page features, still pictures or a
 * sequence to follow, and hands all three to the timing code in one call. The medians and 90th
 * percentiles then go to the log, closed by a line that tells whether the run finished or failed.
 */
#include "app/web/tracker_bench_web.h"

#include <cstdio>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "platform/core/log.h"
#include "platform/net/http_client.h"
#include "platform/view/image_codec.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/tracker_timing.h"

namespace quandelle {
namespace {

// Blocks until the whole body is there, so it belongs on the bench's thread. The limit is 64 MiB.
std::string Fetch(const std::string& address) {
  HttpRequest request;
  request.url = address;
  request.maxBodyBytes = 64 << 20;
  return HttpFetch(request).body;
}

cv::Mat Picture(const std::string& bytes) {
  const RgbImage rgb = ImageCodec::Decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  cv::Mat bgr;
  // The inner Mat only borrows the pixels of `rgb`; the conversion writes to memory that `bgr`
  // owns, so the result may outlive the decoded picture.
  cv::cvtColor(cv::Mat(rgb.Height(), rgb.Width(), CV_8UC3, const_cast<uint8_t*>(rgb.Data().data())), bgr,
               cv::COLOR_RGB2BGR);
  return bgr;
}

void Run(const std::string& address) {
  // An exception that left a thread's function would end the whole program, so each failure
  // derived from std::exception becomes a log line here.
  try {
    std::vector<std::shared_ptr<const vision::TargetFeatures>> targets;
    std::vector<cv::Mat> stills, follow;
    // File names are appended to the address as they are, so it has to end with a slash. Names of
    // no known kind are skipped.
    std::istringstream names(Fetch(address + "frames.txt"));
    for (std::string name; std::getline(names, name);) {
      if (name == "pages.dat") {
        const std::string file = "/tmp/bench-pages.dat";
        // The feature reader takes a path, hence the detour over a file. The unnamed stream is
        // closed at the end of this statement, so the bytes are written out before the next line
        // reads them.
        std::ofstream(file, std::ios::binary) << Fetch(address + name);
        for (vision::TargetFeatures& t : vision::ReadFeatureFile(file).targets)
          targets.push_back(std::make_shared<const vision::TargetFeatures>(std::move(t)));
      } else if (name.starts_with("still-")) {
        stills.push_back(Picture(Fetch(address + name)));
      } else if (name.starts_with("follow-")) {
        follow.push_back(Picture(Fetch(address + name)));
      }
    }
    const vision::TrackerTimes times = vision::TimeTracker(targets, stills, follow);
    char line[200];
    std::snprintf(line, sizeof line, "wasm: detection 640x480, %zu pages: median %.1f ms, p90 %.1f ms (%zu frames, a page found in %d)",
                  targets.size(), vision::Percentile(times.detectionMs, 0.5), vision::Percentile(times.detectionMs, 0.9),
                  times.detectionMs.size(), times.detectionsFound);
    Log::Info(line);
    std::snprintf(line, sizeof line, "wasm: followed frame 640x480: median %.1f ms, p90 %.1f ms (%zu of %d frames)",
                  vision::Percentile(times.followMs, 0.5), vision::Percentile(times.followMs, 0.9), times.followMs.size(),
                  times.sequenceFrames);
    Log::Info(line);
    std::snprintf(line, sizeof line, "wasm: followed frame with detection beside it: median %.1f ms, p90 %.1f ms (%zu of %d frames)",
                  vision::Percentile(times.followAndDetectMs, 0.5), vision::Percentile(times.followAndDetectMs, 0.9),
                  times.followAndDetectMs.size(), times.sequenceFrames);
    Log::Info(line);
    Log::Info("bench: done");
  } catch (const std::exception& e) {
    Log::Error(std::string("bench: failed: ") + e.what());
  }
}

}  // namespace

void StartTrackerBench(const std::string& setAddress) {
  // The page lives on after main returns; the thread ends by itself.
  std::thread(Run, setAddress).detach();
}

}  // namespace quandelle
