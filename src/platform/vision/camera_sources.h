// Camera sources on OpenCV: a V4L2 device or a video file (cv::VideoCapture),
// a folder or list of pictures, and a synthetic camera that films a book's
// page pictures laid on a virtual table.
//
// Headless sources (file, pictures, synthetic) answer from their arguments
// alone: the picture for engine time t is the one at t * fps since the first
// call, so a scripted run repeats exactly. A device is live: it returns the
// picture it has now, and may be read from one thread other than the main
// one (the tracker's).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/track/camera_source.h"

namespace quandelle::vision {

// A page of the synthetic camera's table.
struct SyntheticPage {
  std::string name;
  std::string picture;  // a picture file
  float widthMm = 210, heightMm = 297;
  // The page facing it in a spread, of the same size, on the side
  // facingSide (-1 left, 1 right); empty: the page lies alone.
  std::string facing;
  float facingSide = 0;
};

struct CameraOptions {
  int width = 640, height = 480;  // of synthetic frames, and asked of a device
  double fps = 30;                // pictures per second of headless sources
  double horizontalFov = 60;      // degrees, for the default intrinsics
  // An OpenCV FileStorage file (YAML, XML or JSON) with "camera_matrix" (3 x
  // 3) and optionally "image_width" and "image_height" (the matrix is scaled
  // to the frames' size). Empty: intrinsics from the field of view.
  std::string calibrationFile;
  // Synthetic camera: the pages and the seconds it looks at each.
  std::vector<SyntheticPage> pages;
  double secondsPerPage = 4;
  uint32_t seed = 1;
  bool loop = true;  // pictures and video files start again at their end
};

// Opens SOURCE: "synthetic", a device ("/dev/video0"), a folder of pictures
// (in name order) or a video file. Throws std::runtime_error with the cause.
// (camera_files.cpp, with the sources of files and devices: not in the
// browser, whose OpenCV reads no picture or video files.)
std::shared_ptr<CameraSource> OpenCameraSource(const std::string& source, const CameraOptions& options);

// The pages of a book for the synthetic camera: every target of the book
// folder's data set lists (*.xml with a <targets> root) that has a picture
// `pagesFolder`/NAME.png, with its printed size, and its facing page
// NAME-left.png or NAME-right.png when there is one. Throws std::runtime_error
// when there is none.
std::vector<SyntheticPage> PagesOfBook(const std::string& bookFolder, const std::string& pagesFolder);

// Intrinsics of `options` for frames of `size`: the calibration file's, or
// those of the field of view. Throws std::runtime_error for a calibration
// file that cannot be read.
CameraIntrinsics IntrinsicsFor(const CameraOptions& options, cv::Size size);

// The frame's pixels as an OpenCV picture (BGR or grey), sharing nothing.
cv::Mat FrameToMat(const CameraFrame& frame);
// A BGR, BGRA or grey picture as a frame (RGB or grey), sharing nothing.
CameraFrame MatToFrame(const cv::Mat& picture, uint64_t id, double timestamp, const CameraIntrinsics& intrinsics);

// The index of the picture for engine time `time` of a source that shows
// `fps` pictures a second from its first call on (`start` is set then);
// -1 when it is the one shown last (`last`), which is nothing new.
long PictureIndex(std::optional<double>& start, long& last, double time, double fps);

// Pictures in a given order, one a frame.
class PictureSequenceSource : public CameraSource {
 public:
  PictureSequenceSource(std::vector<std::string> files, CameraOptions options);
  std::string Name() const override { return name_; }
  std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) override;
  // The picture at `index` (throws std::runtime_error when it cannot be
  // read).
  CameraFrame FrameAt(size_t index);
  size_t Count() const { return files_.size(); }

 private:
  std::string name_;
  std::vector<std::string> files_;
  CameraOptions options_;
  std::optional<double> start_;
  long last_ = -1;
  uint64_t nextId_ = 0;
};

// The synthetic camera. The book lies open on a grey table at one page at a
// time: visit i (of `secondsPerPage` seconds) shows page i (in turn, then
// from the first again). The camera pans in from the left over the bare
// table, looks at the page (a spread: both its pages, from farther away)
// from a slowly changing height, tilt and turn, and pans out to the right until the table is bare again; the page is
// turned while nothing of it is in view. Frames get blur (a streak while
// the camera pans), sensor noise, and slow changes of light and shade.
class SyntheticCameraSource : public CameraSource {
 public:
  explicit SyntheticCameraSource(CameraOptions options);
  std::string Name() const override { return "synthetic"; }
  std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) override;

  // The frame at `time` seconds of the path.
  CameraFrame Render(double time, uint64_t id);
  // The page on the table at `time`, and where it is in that frame: the
  // homography from the page picture's pixels to frame pixels.
  size_t PageAt(double time) const;
  cv::Matx33d PageHomography(double time) const;
  const std::vector<SyntheticPage>& Pages() const { return options_.pages; }
  // The size of page `i`'s picture, in pixels.
  cv::Size PictureSize(size_t i) const { return pictures_[i][0].size(); }
  const CameraIntrinsics& Intrinsics() const { return intrinsics_; }

 private:
  struct CameraPose {
    cv::Matx33d rotation;  // table -> camera (OpenCV axes)
    cv::Vec3d position;    // on the table's frame, millimetres
  };
  CameraPose PoseAt(double time) const;
  cv::Matx33d TableToImage(const CameraPose& pose) const;

  CameraOptions options_;
  CameraIntrinsics intrinsics_;
  std::vector<std::vector<cv::Mat>> pictures_;  // per page: BGR at full, half, quarter and eighth size
  std::vector<std::vector<cv::Mat>> facing_;    // the same of each page's facing page (none: empty)
  cv::Mat across_, down_;       // CV_32F: where each pixel is across and down the frame, for the light
  std::vector<cv::Mat> noise_;  // CV_16SC3, a little larger than a frame
  cv::Mat padded_, sum_, light_, light3_, lit_;  // kept from frame to frame
  std::optional<double> start_;
  long last_ = -1;
  uint64_t nextId_ = 0;
};

}  // namespace quandelle::vision
