#include "platform/vision/camera_sources.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>

#include "platform/track/tracker.h"
#include "platform/view/image_codec.h"
#include "platform/vision/camera_coords.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

double Smooth(double s) { return s * s * (3 - 2 * s); }

// A PNG or JPEG page picture as BGR, read by the project's own picture
// decoder (the browser's OpenCV has no codecs).
cv::Mat ReadPagePicture(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the page picture " + file);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  RgbImage picture;
  try {
    picture = ImageCodec::Decode(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read the page picture " + file + ": " + e.what());
  }
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(picture.Height(), picture.Width(), CV_8UC3, const_cast<uint8_t*>(picture.Data().data())), bgr,
               cv::COLOR_RGB2BGR);
  return bgr;
}

}  // namespace

CameraFrame MatToFrame(const cv::Mat& picture, uint64_t id, double timestamp, const CameraIntrinsics& intrinsics) {
  CameraFrame frame;
  frame.id = id;
  frame.timestamp = timestamp;
  frame.width = picture.cols;
  frame.height = picture.rows;
  frame.intrinsics = intrinsics;
  cv::Mat rgb;
  if (picture.channels() == 1) {
    frame.channels = 1;
    rgb = picture;
  } else {
    frame.channels = 3;
    cv::cvtColor(picture, rgb, picture.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
  }
  if (!rgb.isContinuous()) rgb = rgb.clone();
  frame.pixels.assign(rgb.data, rgb.data + rgb.total() * rgb.elemSize());
  return frame;
}

long PictureIndex(std::optional<double>& start, long& last, double time, double fps) {
  if (!start) start = time;
  long index = long(std::floor((time - *start) * fps + 1e-6));
  if (index < 0 || index == last) return -1;
  last = index;
  return index;
}

CameraIntrinsics IntrinsicsFor(const CameraOptions& options, cv::Size size) {
  if (options.calibrationFile.empty()) return DefaultIntrinsics(size.width, size.height, options.horizontalFov);
  cv::FileStorage file;
  try {
    file.open(options.calibrationFile, cv::FileStorage::READ);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot read the calibration file " + options.calibrationFile + ": " + e.msg);
  }
  if (!file.isOpened()) throw std::runtime_error("cannot read the calibration file " + options.calibrationFile);
  cv::Mat m;
  file["camera_matrix"] >> m;
  if (m.rows != 3 || m.cols != 3)
    throw std::runtime_error("the calibration file " + options.calibrationFile + " has no 3 x 3 camera_matrix");
  m.convertTo(m, CV_64F);
  int w = 0, h = 0;
  file["image_width"] >> w;
  file["image_height"] >> h;
  double sx = w > 0 ? double(size.width) / w : 1, sy = h > 0 ? double(size.height) / h : 1;
  CameraIntrinsics k{float(m.at<double>(0, 0) * sx), float(m.at<double>(1, 1) * sy), float(m.at<double>(0, 2) * sx),
                     float(m.at<double>(1, 2) * sy)};
  if (!(k.fx > 0) || !(k.fy > 0))
    throw std::runtime_error("the calibration file " + options.calibrationFile + " has no positive focal length");
  return k;
}

cv::Mat FrameToMat(const CameraFrame& frame) {
  cv::Mat view(frame.height, frame.width, frame.channels == 1 ? CV_8U : CV_8UC3,
               const_cast<uint8_t*>(frame.pixels.data()));
  cv::Mat out;
  if (frame.channels == 1) out = view.clone();
  else cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
  return out;
}

std::vector<SyntheticPage> PagesOfBook(const std::string& bookFolder, const std::string& pagesFolder) {
  std::vector<fs::path> lists;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bookFolder, ec))
    if (entry.path().extension() == ".xml") lists.push_back(entry.path());
  if (ec) throw std::runtime_error("cannot read the book folder " + bookFolder + ": " + ec.message());
  std::sort(lists.begin(), lists.end());
  std::vector<SyntheticPage> pages;
  std::set<std::string> names;
  for (const fs::path& list : lists) {
    std::vector<TargetDefinition> targets;
    try {
      targets = ReadTargetList(list.string());
    } catch (const TrackerError&) {
      continue;  // another kind of file (the actor set file)
    }
    for (const TargetDefinition& t : targets) {
      fs::path picture = fs::path(pagesFolder) / (t.name + ".png");
      if (!fs::is_regular_file(picture, ec) || !names.insert(t.name).second) continue;
      SyntheticPage page;
      page.name = t.name;
      page.picture = picture.string();
      page.widthMm = t.width * 1000;
      page.heightMm = t.height * 1000;
      for (auto [suffix, side] : {std::pair{"-left.png", -1.0f}, std::pair{"-right.png", 1.0f}}) {
        fs::path facing = fs::path(pagesFolder) / (t.name + suffix);
        if (page.facing.empty() && fs::is_regular_file(facing, ec)) page.facing = facing.string(), page.facingSide = side;
      }
      pages.push_back(std::move(page));
    }
  }
  if (pages.empty())
    throw std::runtime_error("no page pictures for the data sets of " + bookFolder + " in " + pagesFolder);
  return pages;
}

// ---- synthetic ------------------------------------------------------------

SyntheticCameraSource::SyntheticCameraSource(CameraOptions options) : options_(std::move(options)) {
  if (options_.pages.empty()) throw std::runtime_error("the synthetic camera has no page pictures to film");
  if (!(options_.secondsPerPage > 0) || !(options_.fps > 0))
    throw std::runtime_error("the synthetic camera needs positive seconds per page and pictures per second");
  intrinsics_ = IntrinsicsFor(options_, cv::Size(options_.width, options_.height));
  auto levelsOf = [](const std::string& file) {
    std::vector<cv::Mat> levels{ReadPagePicture(file)};
    for (int i = 0; i < 3; ++i) {
      cv::Mat smaller;
      cv::pyrDown(levels.back(), smaller);
      levels.push_back(smaller);
    }
    return levels;
  };
  for (const SyntheticPage& page : options_.pages) {
    pictures_.push_back(levelsOf(page.picture));
    facing_.push_back(page.facing.empty() ? std::vector<cv::Mat>{} : levelsOf(page.facing));
  }
  // Where each pixel is across the picture, -1 to 1 along its diagonal's
  // half-length: for the shade of the light.
  const cv::Size size(options_.width, options_.height);
  const double half = std::hypot(size.width, size.height) / 2;
  across_.create(size, CV_32F);
  down_.create(size, CV_32F);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      across_.at<float>(y, x) = float((x - size.width / 2.0) / half);
      down_.at<float>(y, x) = float((y - size.height / 2.0) / half);
    }
  // Sensor noise: a few pictures a little larger than a frame, from the seed.
  cv::RNG rng(uint64_t(options_.seed) * 0x2545F4914F6CDD1Dull + 7);
  noise_.resize(4);
  for (cv::Mat& n : noise_) {
    n.create(size.height + 32, size.width + 32, CV_16SC3);
    rng.fill(n, cv::RNG::NORMAL, 0, 4);
  }
}

size_t SyntheticCameraSource::PageAt(double t) const {
  return size_t(std::floor(std::max(0.0, t) / options_.secondsPerPage)) % options_.pages.size();
}

SyntheticCameraSource::CameraPose SyntheticCameraSource::PoseAt(double t) const {
  const double u = std::max(0.0, t) / options_.secondsPerPage;
  const double s = u - std::floor(u);
  const double i = double(PageAt(t));
  // The page's centre is the table's origin. The camera pans in from the
  // left during the first fifth of a visit and out to the right during the
  // last, from and to where the page is far out of view however the camera
  // leans.
  constexpr double kPan = 0.2, kAway = 1400;
  double away = 0;
  if (s < kPan) away = -kAway * (1 - Smooth(s / kPan));
  else if (s > 1 - kPan) away = kAway * Smooth((s - (1 - kPan)) / kPan);
  // Wander a little over the page, or over the middle of a spread, which
  // is looked at from farther away to hold both its pages.
  const SyntheticPage& page = options_.pages[PageAt(t)];
  const double spread = page.facing.empty() ? 0 : page.facingSide * page.widthMm / 2;
  cv::Vec3d target(away + spread + 15 * std::sin(0.9 * t), 35 * std::sin(0.7 * t + 1), 0);
  const double distance = (560 + 120 * std::sin(0.5 * t + i)) * (page.facing.empty() ? 1 : 1.6);
  const double tilt = (22 + 20 * std::sin(0.41 * t + 1.3 * i)) * CV_PI / 180;  // from straight above
  const double turn = 35 * std::sin(0.27 * t + i) * CV_PI / 180;              // about the page's normal
  const double roll = 8 * std::sin(0.33 * t) * CV_PI / 180;
  // The reader sits below the page (+y on the table); the camera leans
  // back toward the reader by the tilt. The table's z points into it.
  cv::Vec3d position = target + cv::Vec3d(distance * std::sin(tilt) * std::sin(turn),
                                          distance * std::sin(tilt) * std::cos(turn), -distance * std::cos(tilt));
  cv::Vec3d forward = cv::normalize(target - position);
  cv::Vec3d downHint(-std::sin(turn), std::cos(turn), 0);  // the picture's "down", turned with the camera
  cv::Vec3d down = cv::normalize(downHint - forward * downHint.dot(forward));
  cv::Vec3d right = down.cross(forward);
  cv::Vec3d r1 = right * std::cos(roll) + down * std::sin(roll);
  cv::Vec3d r2 = down * std::cos(roll) - right * std::sin(roll);
  CameraPose pose;
  pose.rotation = cv::Matx33d(r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], forward[0], forward[1], forward[2]);
  pose.position = position;
  return pose;
}

cv::Matx33d SyntheticCameraSource::TableToImage(const CameraPose& pose) const {
  cv::Vec3d t = -(pose.rotation * pose.position);
  const cv::Matx33d& r = pose.rotation;
  cv::Matx33d extrinsic(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
  return CameraMatrix(intrinsics_) * extrinsic;
}

cv::Matx33d SyntheticCameraSource::PageHomography(double time) const {
  const size_t i = PageAt(time);
  const SyntheticPage& page = options_.pages[i];
  const cv::Mat& picture = pictures_[i][0];
  // Picture pixels -> table millimetres, the page centred on the origin.
  cv::Matx33d place(page.widthMm / picture.cols, 0, -page.widthMm / 2, 0, page.heightMm / picture.rows,
                    -page.heightMm / 2, 0, 0, 1);
  return TableToImage(PoseAt(time)) * place;
}

CameraFrame SyntheticCameraSource::Render(double time, uint64_t id) {
  const cv::Size size(options_.width, options_.height);
  cv::Mat frame(size, CV_8UC3, cv::Scalar(104, 110, 116));
  const size_t page = PageAt(time);
  const cv::Matx33d h = PageHomography(time);
  const cv::Mat& full = pictures_[page][0];
  std::vector<cv::Point2f> corners{{0, 0}, {float(full.cols), 0}, {float(full.cols), float(full.rows)},
                                   {0, float(full.rows)}}, seen;
  bool front = true;
  for (const cv::Point2f& c : corners) front = front && (h(2, 0) * c.x + h(2, 1) * c.y + h(2, 2)) > 0;
  if (front) cv::perspectiveTransform(corners, seen, h);
  if (front && (cv::boundingRect(seen) & cv::Rect(0, 0, size.width, size.height)).area() > 0) {
    // Draw from the picture level nearest the size the page has in the frame.
    double scale = std::sqrt(cv::contourArea(seen) / (double(full.cols) * full.rows));
    size_t level = scale < 0.18 ? 3 : scale < 0.35 ? 2 : scale < 0.7 ? 1 : 0;
    double f = double(1 << level);
    cv::Matx33d fromLevel = h * cv::Matx33d(f, 0, (f - 1) / 2, 0, f, (f - 1) / 2, 0, 0, 1);
    cv::warpPerspective(pictures_[page][level], frame, fromLevel, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    // The facing page lies one page width to its side.
    if (!facing_[page].empty()) {
      const SyntheticPage& p = options_.pages[page];
      const cv::Mat& other = facing_[page][0];
      // Its pixels to the page's, one page width to the side.
      cv::Matx33d toPage(double(full.cols) / other.cols, 0, p.facingSide * full.cols, 0,
                         double(full.rows) / other.rows, 0, 0, 0, 1);
      cv::Matx33d beside = h * toPage * cv::Matx33d(f, 0, (f - 1) / 2, 0, f, (f - 1) / 2, 0, 0, 1);
      cv::warpPerspective(facing_[page][level], frame, beside, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
  }

  // Blur: a streak along the motion while the camera moves fast, a slight
  // defocus that comes and goes otherwise.
  cv::Matx33d now = TableToImage(PoseAt(time)), before = TableToImage(PoseAt(time - 1 / options_.fps));
  cv::Vec3d centre = now.inv() * cv::Vec3d(size.width / 2.0, size.height / 2.0, 1);
  cv::Vec3d moved = before * centre;
  cv::Point2d motion(moved[0] / moved[2] - size.width / 2.0, moved[1] / moved[2] - size.height / 2.0);
  double speed = std::hypot(motion.x, motion.y);
  if (speed > 2) {
    // The mean of the picture moved to every pixel of a line along the
    // motion (a filter with that line as its kernel, summed tap by tap).
    const int length = std::min(21, int(speed * 0.6) | 1), reach = length / 2;
    cv::Point2d d = motion * (1.0 / speed) * double(reach);
    cv::Mat line = cv::Mat::zeros(length, length, CV_8U);
    cv::Point c(reach, reach);
    cv::line(line, c - cv::Point(cvRound(d.x), cvRound(d.y)), c + cv::Point(cvRound(d.x), cvRound(d.y)),
             cv::Scalar(1), 1);
    cv::copyMakeBorder(frame, padded_, reach, reach, reach, reach, cv::BORDER_REFLECT_101);
    sum_.create(size, CV_16UC3);
    sum_.setTo(cv::Scalar::all(0));
    int taps = 0;
    for (int y = 0; y < length; ++y)
      for (int x = 0; x < length; ++x)
        if (line.at<uint8_t>(y, x)) {
          cv::add(sum_, padded_(cv::Rect(cv::Point(x, y), size)), sum_, cv::noArray(), CV_16U);
          ++taps;
        }
    sum_.convertTo(frame, CV_8U, 1.0 / taps);
  } else {
    double sigma = 0.4 + 0.5 * (1 + std::sin(1.1 * time)) / 2;
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), sigma);
  }

  // Light: an overall gain and a shade across the picture, both drifting:
  // gain * (1 - depth * (along + 1) / 2), `along` running from -1 to 1
  // across the picture in the shade's direction.
  const double gain = 0.9 + 0.18 * std::sin(0.23 * time);
  const double angle = 0.2 * time, depth = 0.2 + 0.12 * std::sin(0.31 * time);
  cv::addWeighted(across_, std::cos(angle), down_, std::sin(angle), 0, light_);
  light_.convertTo(light_, CV_32F, -gain * depth / 2, gain * (1 - depth / 2));
  cv::cvtColor(light_, light3_, cv::COLOR_GRAY2BGR);
  cv::multiply(frame, light3_, lit_, 1, CV_32F);
  // Sensor noise, the same for the same frame id in every run: one of the
  // pictures of noise made at the start, from a place chosen by the id.
  cv::RNG rng(uint64_t(options_.seed) * 0x9E3779B97F4A7C15ull + id + 1);
  const cv::Mat& noise = noise_[size_t(rng.uniform(0, int(noise_.size())))];
  cv::Point at(rng.uniform(0, noise.cols - size.width + 1), rng.uniform(0, noise.rows - size.height + 1));
  cv::add(lit_, noise(cv::Rect(at, size)), frame, cv::noArray(), CV_8U);
  return MatToFrame(frame, id, time, intrinsics_);
}

std::optional<CameraFrame> SyntheticCameraSource::NextFrame(unsigned long, double time) {
  long index = PictureIndex(start_, last_, time, options_.fps);
  if (index < 0) return std::nullopt;
  return Render(double(index) / options_.fps, nextId_++);
}

}  // namespace quandelle::vision
