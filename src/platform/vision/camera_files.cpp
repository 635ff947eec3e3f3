// The camera sources that read files and devices through OpenCV's picture
// and video readers: a device or a video file, and a list of pictures.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <stdexcept>

#include "platform/track/tracker.h"
#include "platform/vision/camera_sources.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

// Goes by the extension alone, in any case: "a.JPG" counts, and the contents are not looked at.
bool IsPicture(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const std::set<std::string> kinds{".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm", ".tif", ".tiff", ".webp"};
  return kinds.count(e) > 0;
}

// A device (live) or a video file (headless: frame by time).
class VideoCaptureSource : public CameraSource {
 public:
  VideoCaptureSource(const std::string& path, bool device, CameraOptions options)
      : path_(path), device_(device), options_(std::move(options)), opened_(std::chrono::steady_clock::now()) {
    if (device_) {
      capture_.open(path_, cv::CAP_V4L2);
      if (capture_.isOpened()) {
        // The size is a request the driver may not meet, so NextFrame takes the intrinsics from
        // the size of the picture it really got.
        capture_.set(cv::CAP_PROP_FRAME_WIDTH, options_.width);
        capture_.set(cv::CAP_PROP_FRAME_HEIGHT, options_.height);
      }
    } else {
      capture_.open(path_);
    }
    if (!capture_.isOpened())
      throw std::runtime_error("cannot open " + std::string(device_ ? "the camera " : "the video ") + path_);
  }

  std::string Name() const override { return path_; }

  std::optional<CameraFrame> NextFrame(unsigned long, double time) override {
    // Keeps reads apart from SetFocusMode, which uses the same capture.
    std::lock_guard lock(mutex_);
    cv::Mat picture;
    if (device_) {
      if (!capture_.read(picture) || picture.empty()) return std::nullopt;
      // Live frames ignore the caller's time and are stamped with the seconds since the device was
      // opened.
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
      return MatToFrame(picture, nextId_++, seconds, Intrinsics(picture.size()));
    }
    // Negative when no new frame is due. The first call fixes start_ and gives 0; at 30 fps, a
    // call 0.1 s later gives 3.
    long index = PictureIndex(start_, last_, time, options_.fps);
    if (index < 0) return std::nullopt;
    // Read on to the frame of this time (frames in between are skipped).
    while (position_ <= index) {
      if (!capture_.read(picture) || picture.empty()) {
        // A failure at position 0 means that not even the first frame can be read, so looping
        // would never end.
        if (!options_.loop || position_ == 0) return std::nullopt;
        capture_.set(cv::CAP_PROP_POS_FRAMES, 0);
        // Carries the overshoot into the next round. With 100 frames read and index 102, the index
        // becomes 2, start_ moves on by 100 frames' time and last_ becomes 2, so the next frame
        // due is 3.
        index -= position_;
        position_ = 0;
        start_ = *start_ + double(last_ - index) / options_.fps;
        last_ = index;
        continue;
      }
      ++position_;
    }
    // Nothing was read because the time went back to a frame already passed; the file is only read
    // forward.
    if (picture.empty()) return std::nullopt;
    return MatToFrame(picture, nextId_++, double(last_) / options_.fps, Intrinsics(picture.size()));
  }

  bool SetFocusMode(FocusMode mode) override {
    if (!device_) return false;
    std::lock_guard lock(mutex_);
    // V4L2 offers continuous auto-focus as a control where the lens has it;
    // a single focus run has no control of its own.
    if (mode != FocusMode::ContinuousAuto) return false;
    // Read back after setting, so true means the driver also reports the focus control as on.
    return capture_.set(cv::CAP_PROP_AUTOFOCUS, 1) && capture_.get(cv::CAP_PROP_AUTOFOCUS) == 1;
  }

 private:
  // Recomputed only when the picture size changes, since IntrinsicsFor may read a calibration
  // file. The size is stored last, so a throw there leaves the cache unfilled and the next frame
  // tries again.
  CameraIntrinsics Intrinsics(cv::Size size) {
    if (size != intrinsicsSize_) {
      intrinsics_ = IntrinsicsFor(options_, size);
      intrinsicsSize_ = size;
    }
    return intrinsics_;
  }

  std::string path_;
  bool device_;
  CameraOptions options_;
  std::chrono::steady_clock::time_point opened_;
  std::mutex mutex_;
  cv::VideoCapture capture_;
  // The caller's time of frame 0; empty until the first NextFrame, and moved forward at each loop
  // of the file.
  std::optional<double> start_;
  // Index of the frame last asked for; -1 lets index 0 count as new.
  long last_ = -1;
  long position_ = 0;  // frames read since the start of the file
  uint64_t nextId_ = 0;
  CameraIntrinsics intrinsics_;
  cv::Size intrinsicsSize_;
};

}  // namespace

// The order of the tests decides: "0" means /dev/video0 even if a file has that name. Never
// returns null; a source that cannot be opened throws.
std::shared_ptr<CameraSource> OpenCameraSource(const std::string& source, const CameraOptions& options) {
  if (source == "synthetic") return std::make_shared<SyntheticCameraSource>(options);
  bool digits = !source.empty() && std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return std::make_shared<VideoCaptureSource>("/dev/video" + source, true, options);
  if (source.starts_with("/dev/")) return std::make_shared<VideoCaptureSource>(source, true, options);
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(source, ec))
      if (entry.is_regular_file() && IsPicture(entry.path())) files.push_back(entry.path().string());
    // Directory order is unspecified, so sorting fixes the playing order. It compares text:
    // "10.png" comes before "2.png" unless the numbers are zero-padded.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("the folder " + source + " holds no pictures");
    return std::make_shared<PictureSequenceSource>(std::move(files), options);
  }
  if (!fs::is_regular_file(source, ec)) throw std::runtime_error("no camera, folder or file " + source);
  if (IsPicture(source)) return std::make_shared<PictureSequenceSource>(std::vector<std::string>{source}, options);
  // Any other regular file is tried as a video; the constructor throws if OpenCV cannot open it.
  return std::make_shared<VideoCaptureSource>(source, false, options);
}

// ---- pictures -------------------------------------------------------------

PictureSequenceSource::PictureSequenceSource(std::vector<std::string> files, CameraOptions options)
    : name_(files.size() == 1 ? files[0] : fs::path(files[0]).parent_path().string()),
      files_(std::move(files)),
      options_(std::move(options)) {}

// Throws for an index past the end as well as for an unreadable picture. Each successful call uses
// up a frame id, even for the same picture.
CameraFrame PictureSequenceSource::FrameAt(size_t index) {
  cv::Mat picture = cv::imread(files_.at(index), cv::IMREAD_COLOR);
  if (picture.empty()) throw std::runtime_error("cannot read the picture " + files_[index]);
  return MatToFrame(picture, nextId_++, double(index) / options_.fps, IntrinsicsFor(options_, picture.size()));
}

std::optional<CameraFrame> PictureSequenceSource::NextFrame(unsigned long, double time) {
  long index = PictureIndex(start_, last_, time, options_.fps);
  if (index < 0) return std::nullopt;
  if (size_t(index) >= files_.size()) {
    if (!options_.loop) return std::nullopt;
    index %= long(files_.size());
  }
  CameraFrame frame = FrameAt(size_t(index));
  // Replaces FrameAt's time, which comes from the wrapped index. With 3 files and index 7, picture
  // 1 is shown but stamped 7 / fps, so time keeps rising across loops.
  frame.timestamp = double(last_) / options_.fps;
  return frame;
}

}  // namespace quandelle::vision
