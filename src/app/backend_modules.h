// The parts of quandelle that need the camera and tracker libraries or the
// window and GL libraries live in two modules beside the executable,
// "quandelle-vision.so" and "quandelle-desktop.so", opened when a command
// first needs them: a command line that only asks for help, or a command
// that uses neither, does not wait for the dynamic loader to map the few
// hundred libraries they pull in. The executable exports its own symbols,
// so a module uses the executable's platform code and globals rather than
// copies of its own.
//
// Each module exports one extern "C" function returning its table of entry
// points. A program that links the module's code in (the tests, the
// benches) uses that table directly and opens nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/camera_backends.h"
#include "app/desktop_play.h"
#include "platform/track/tracker.h"

namespace quandelle {

// `quandelle track`'s command line.
struct TrackOptions {
  std::vector<std::string> datasets;
  std::vector<std::string> frames;
  std::string calibration;
  double fov = 60;
  double fps = 30;
  bool noFilter = false;
  // The pictures are frames that follow one another, as a video's do;
  // otherwise each is a still of its own.
  bool sequence = false;
};

// Changed whenever a table changes, so that a module left from another
// build is refused instead of called wrongly.
constexpr int kBackendModuleVersion = 4;

struct VisionModule {
  int version;
  // `quandelle track` and `quandelle dataset build`: the exit code.
  int (*track)(const TrackOptions& options);
  int (*buildDataSet)(const std::string& name, const std::vector<std::string>& pages, const std::string& out);
  // Whether the features file `dat` holds the pages of its target list;
  // the fault, when it does not.
  std::optional<std::string> (*checkDataSet)(const std::string& dat, const std::vector<TargetDefinition>& pages);
  std::string (*applyCameraOption)(const CameraPlayOptions& options, Backends& backends);
};

struct DesktopModule {
  int version;
  std::unique_ptr<DesktopPlay> (*openDesktop)(const DesktopOptions& options);
};

// The module's table, opened on first use. Throws std::runtime_error naming
// the module's file and the cause when it cannot be opened.
const VisionModule& LoadVisionModule();
const DesktopModule& LoadDesktopModule();

}  // namespace quandelle

extern "C" {
const quandelle::VisionModule* quandelle_vision_module();
const quandelle::DesktopModule* quandelle_desktop_module();
}
