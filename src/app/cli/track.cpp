// `quandelle track --dataset DIR/NAME.xml FRAME...`: runs the feature
// tracker of `play` over pictures or a video and prints one JSON line per
// frame: {"frame":N,"ms":T,"targets":[{"name":..,"status":..,"corners":
// [[x,y],[x,y],[x,y],[x,y]]}]}, the corners being the page picture's
// top-left, top-right, bottom-right and bottom-left corners in frame pixels
// (origin at the top-left), for every page that has a pose. T is the time
// the tracker took for the frame, in milliseconds. A video's frames follow
// one another; separate pictures are separate stills unless --sequence says
// they follow one another. The tracking itself is
// in the vision module (vision_commands.cpp).
#include "app/backend_modules.h"
#include "app/cli/command.h"

namespace quandelle::cli {
namespace {

const CommandRegistration registration{{
    "track",
    "Find and follow the pages of data sets in pictures or a video; one JSON line per frame",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<TrackOptions>();
      sub.add_option("--dataset", o->datasets, "A data set's NAME.xml (NAME.dat beside it); may be repeated")
          ->required()
          ->allow_extra_args(false);
      sub.add_option("FRAME", o->frames, "Pictures (one frame each) or videos, in order")->required();
      sub.add_option("--calibration", o->calibration, "Camera calibration file (OpenCV FileStorage with camera_matrix)");
      sub.add_option("--fov", o->fov, "Horizontal field of view in degrees when no calibration is given (default 60)");
      sub.add_option("--fps", o->fps, "Frames per second, for the frames' time stamps (default 30)");
      sub.add_flag("--no-filter", o->noFilter, "Report the raw corners, without the corner filter");
      sub.add_flag("--sequence", o->sequence,
                   "The pictures follow one another (as a video's frames do); without it each picture is a still "
                   "of its own");
      return [o] { return LoadVisionModule().track(*o); };
    }}};

}  // namespace
}  // namespace quandelle::cli
