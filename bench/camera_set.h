// A camera-like test set for the feature tracker, made at run time from a
// seed: the book's page pictures and pages drawn here (illustrated pages
// with fine texture, mostly-text pages, low-contrast pages, pages that share
// a layout with another), filmed by a pinhole camera on a cluttered table
// under the conditions a hand-held camera meets (tilt, distance, motion blur,
// defocus, noise, JPEG, exposure, colour casts, glare, a hand over the page,
// the page partly out of view), frame by frame or as sequences. The same
// seed gives the same pages and frames.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/vision/camera_coords.h"

namespace quandelle::cameraset {

constexpr int kPageWidth = 630, kPageHeight = 891;  // A4 proportions
constexpr double kPageMm = 210;

// Smooth noise of several scales in [0, 1].
inline cv::Mat Fractal(cv::Size size, cv::RNG& rng, int coarsest = 3, int octaves = 5, double falloff = 0.55) {
  cv::Mat sum(size, CV_32F, cv::Scalar(0)), layer, up;
  double amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    int cells = coarsest << o;
    layer.create(std::max(2, cells * size.height / size.width), cells, CV_32F);
    rng.fill(layer, cv::RNG::UNIFORM, -1, 1);
    cv::resize(layer, up, size, 0, 0, cv::INTER_CUBIC);
    sum += up * amplitude;
    amplitude *= falloff;
  }
  cv::normalize(sum, sum, 0, 1, cv::NORM_MINMAX);
  return sum;
}

// `a` where `t` is 0, `b` where it is 1, inside `mask`.
inline void Paint(cv::Mat& page, const cv::Mat& mask, const cv::Mat& t, cv::Scalar a, cv::Scalar b) {
  cv::Mat colour(page.size(), CV_32FC3);
  std::vector<cv::Mat> channels(3);
  for (int c = 0; c < 3; ++c) channels[size_t(c)] = a[c] + (b[c] - a[c]) * t;
  cv::merge(channels, colour);
  cv::Mat colour8;
  colour.convertTo(colour8, CV_8UC3);
  colour8.copyTo(page, mask);
}

inline cv::Scalar Colour(cv::RNG& rng, int low = 0, int high = 255) {
  return cv::Scalar(rng.uniform(low, high), rng.uniform(low, high), rng.uniform(low, high));
}

inline const char* Word(cv::RNG& rng) {
  static const char* const words[] = {"the", "little", "dragon", "walked", "over", "hills", "and", "found", "a",
                                      "garden", "where", "flowers", "grew", "tall", "under", "sun", "of", "summer",
                                      "stone", "river", "quiet", "bright", "morning", "friend", "boat", "window"};
  return words[rng.uniform(0, int(std::size(words)))];
}

// Lines of words from (x, y) on, `width` pixels wide.
inline void Text(cv::Mat& page, cv::RNG& rng, int x, int y, int width, int lines, double size, cv::Scalar colour,
                 int spacing = 0) {
  if (spacing == 0) spacing = int(28 * size) + 6;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    int baseline = 0;
    while (true) {
      std::string next = line + (line.empty() ? "" : " ") + Word(rng);
      if (cv::getTextSize(next, cv::FONT_HERSHEY_SIMPLEX, size, 1, &baseline).width > width) break;
      line = next;
    }
    cv::putText(page, line, {x, y + l * spacing}, cv::FONT_HERSHEY_SIMPLEX, size, colour, size > 0.7 ? 2 : 1,
                cv::LINE_AA);
  }
}

// How a page is framed: its border, title band and caption, shared by the
// pages of one style.
struct Style {
  uint64_t seed;
};

inline void DrawFrameStyle(cv::Mat& page, const Style& style, cv::RNG& content) {
  cv::RNG rng(style.seed);
  const cv::Scalar border = Colour(rng, 30, 200), band = Colour(rng, 200, 255), ink = Colour(rng, 0, 90);
  const int b = rng.uniform(24, 44);
  cv::rectangle(page, {0, 0}, {page.cols, page.rows}, border, 2 * b);
  const int marks = rng.uniform(0, 3);
  for (int x = b / 2; x < page.cols; x += b)
    for (int y : {b / 2, page.rows - b / 2}) {
      cv::Point c(x, y);
      if (marks == 0) cv::circle(page, c, b / 3, band, cv::FILLED, cv::LINE_AA);
      else if (marks == 1) cv::drawMarker(page, c, band, cv::MARKER_STAR, b / 2, 2, cv::LINE_AA);
      else cv::rectangle(page, c - cv::Point(b / 4, b / 4), c + cv::Point(b / 4, b / 4), band, cv::FILLED);
    }
  // Title band with the page's own title.
  cv::rectangle(page, {b + 12, b + 12}, {page.cols - b - 12, b + 100}, band, cv::FILLED);
  cv::rectangle(page, {b + 12, b + 12}, {page.cols - b - 12, b + 100}, ink, 2, cv::LINE_AA);
  std::string title = std::string(Word(content)) + " " + Word(content);
  title[0] = char(std::toupper(title[0]));
  cv::putText(page, title, {b + 40, b + 75}, cv::FONT_HERSHEY_DUPLEX, 1.6, ink, 3, cv::LINE_AA);
  // Caption and page number.
  cv::rectangle(page, {b + 30, page.rows - b - 90}, {page.cols - b - 30, page.rows - b - 20}, band, cv::FILLED);
  Text(page, content, b + 40, page.rows - b - 62, page.cols - 2 * b - 80, 2, 0.6, ink);
}

// An illustration: a sky and a textured ground, hills, trees, houses, round
// creatures and scattered flowers, in outlined flat colours with fine
// texture. `variation` moves and recolours every shape a little: another
// photo of the same scene.
inline void DrawScene(cv::Mat& page, cv::Rect area, uint64_t seed, uint64_t variation = 0) {
  cv::RNG rng(seed), jitter(variation);
  auto shake = [&](int by) { return variation ? jitter.uniform(-by, by + 1) : 0; };
  auto tint = [&](cv::Scalar c) {
    if (variation)
      for (int i = 0; i < 3; ++i) c[i] = std::clamp(c[i] + jitter.uniform(-25, 26), 0.0, 255.0);
    return c;
  };
  cv::Mat canvas = page(area);
  const cv::Size size = canvas.size();
  const int horizon = int(size.height * rng.uniform(0.35, 0.6));
  cv::Mat all(size, CV_8U, cv::Scalar(0)), t;
  all(cv::Rect(0, 0, size.width, horizon)).setTo(255);
  Paint(canvas, all, Fractal(size, rng, 2, 4, 0.5), tint(Colour(rng, 150, 255)), tint(Colour(rng, 180, 255)));
  all.setTo(0);
  all(cv::Rect(0, horizon, size.width, size.height - horizon)).setTo(255);
  Paint(canvas, all, Fractal(size, rng, 4, 6, 0.7), tint(Colour(rng, 20, 160)), tint(Colour(rng, 60, 220)));
  const cv::Scalar outline = Colour(rng, 0, 60);
  // Hills.
  for (int i = 0, n = rng.uniform(1, 4); i < n; ++i) {
    std::vector<cv::Point> hill{{-10, horizon + 5}};
    for (int x = 0; x <= size.width; x += 40) hill.emplace_back(x, horizon - rng.uniform(10, size.height / 6));
    hill.emplace_back(size.width + 10, horizon + 5);
    cv::Mat mask(size, CV_8U, cv::Scalar(0));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{hill}, cv::Scalar(255), cv::LINE_AA);
    Paint(canvas, mask, Fractal(size, rng, 6, 4, 0.6), tint(Colour(rng, 40, 180)), tint(Colour(rng, 40, 180)));
    cv::polylines(canvas, hill, false, outline, 2, cv::LINE_AA);
  }
  for (int i = 0, n = rng.uniform(6, 14); i < n; ++i) {
    cv::Point c(rng.uniform(0, size.width) + shake(6), rng.uniform(horizon / 3, size.height) + shake(6));
    const int r = rng.uniform(12, 60);
    const cv::Scalar a = tint(Colour(rng)), b2 = tint(Colour(rng));
    switch (rng.uniform(0, 4)) {
      case 0: {  // tree
        cv::rectangle(canvas, c, c + cv::Point(r / 3, 2 * r), tint(Colour(rng, 40, 120)), cv::FILLED);
        for (int k = 0; k < 5; ++k) {
          cv::Point q = c + cv::Point(rng.uniform(-r, r), rng.uniform(-r, r / 2));
          cv::circle(canvas, q, r * 2 / 3, k % 2 ? a : b2, cv::FILLED, cv::LINE_AA);
          cv::circle(canvas, q, r * 2 / 3, outline, 1, cv::LINE_AA);
        }
        break;
      }
      case 1: {  // house
        cv::Rect wall(c.x, c.y, 2 * r, 3 * r / 2);
        cv::rectangle(canvas, wall, a, cv::FILLED);
        cv::rectangle(canvas, wall, outline, 2, cv::LINE_AA);
        std::vector<cv::Point> roof{{c.x - 8, c.y}, {c.x + r, c.y - r}, {c.x + 2 * r + 8, c.y}};
        cv::fillConvexPoly(canvas, roof, b2, cv::LINE_AA);
        cv::polylines(canvas, roof, true, outline, 2, cv::LINE_AA);
        for (int w = 0; w < 2; ++w)
          cv::rectangle(canvas, cv::Rect(c.x + r / 4 + w * r, c.y + r / 3, r / 2, r / 2), cv::Scalar(240, 230, 150),
                        cv::FILLED);
        break;
      }
      case 2: {  // creature
        cv::ellipse(canvas, c, {r, r * 2 / 3}, rng.uniform(-30, 30), 0, 360, a, cv::FILLED, cv::LINE_AA);
        cv::ellipse(canvas, c, {r, r * 2 / 3}, 0, 0, 360, outline, 2, cv::LINE_AA);
        cv::circle(canvas, c + cv::Point(r / 2, -r / 4), r / 5 + 2, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA);
        cv::circle(canvas, c + cv::Point(r / 2, -r / 4), r / 10 + 1, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA);
        break;
      }
      default:  // a patch of flowers
        for (int k = 0; k < 8; ++k) {
          cv::Point q = c + cv::Point(rng.uniform(-2 * r, 2 * r), rng.uniform(-r, r));
          cv::circle(canvas, q, r / 6 + 3, k % 2 ? a : b2, cv::FILLED, cv::LINE_AA);
          cv::circle(canvas, q, r / 12 + 1, cv::Scalar(40, 200, 250), cv::FILLED, cv::LINE_AA);
        }
    }
  }
  // Fine texture, as paper and print have.
  cv::Mat grain(size, CV_16SC3), wide;
  rng.fill(grain, cv::RNG::NORMAL, 0, 6);
  canvas.convertTo(wide, CV_16SC3);
  wide += grain;
  wide.convertTo(canvas, CV_8UC3);
}

inline cv::Mat BlankPage(cv::Scalar paper = cv::Scalar(232, 240, 244)) {
  return cv::Mat(kPageHeight, kPageWidth, CV_8UC3, paper);
}

inline cv::Rect PictureArea() { return {60, 160, kPageWidth - 120, kPageHeight - 300}; }

inline cv::Mat IllustratedPage(uint64_t seed, Style style, uint64_t variation = 0) {
  cv::Mat page = BlankPage();
  cv::RNG content(seed * 7 + 1);
  DrawScene(page, PictureArea(), seed, variation);
  DrawFrameStyle(page, style, content);
  return page;
}

// The same page with one inset (a sixth of the picture) drawn otherwise.
inline cv::Mat WithInsetChanged(const cv::Mat& page, uint64_t seed) {
  cv::Mat out = page.clone();
  cv::RNG rng(seed);
  const cv::Size inset(page.cols / 3, page.rows / 5);
  cv::Rect at(rng.uniform(page.cols / 8, page.cols - inset.width - page.cols / 8),
              rng.uniform(page.rows / 5, page.rows - inset.height - page.rows / 5), inset.width, inset.height);
  cv::Mat other = BlankPage();
  DrawScene(other, {0, 0, other.cols, other.rows}, seed + 99);
  cv::resize(other, out(at), inset, 0, 0, cv::INTER_AREA);
  cv::rectangle(out, at, cv::Scalar(30, 30, 30), 3, cv::LINE_AA);
  return out;
}

inline cv::Mat TextPage(uint64_t seed) {
  cv::Mat page = BlankPage(cv::Scalar(245, 248, 250));
  cv::RNG rng(seed);
  cv::putText(page, std::string("Chapter ") + char('1' + rng.uniform(0, 9)), {60, 90}, cv::FONT_HERSHEY_TRIPLEX, 1.5,
              cv::Scalar(20, 20, 20), 2, cv::LINE_AA);
  const cv::Rect small(rng.uniform(60, 330), rng.uniform(420, 600), 240, 160);
  int y = 150;
  while (y < kPageHeight - 60) {
    const int lines = rng.uniform(3, 8);
    for (int l = 0; l < lines && y < kPageHeight - 60; ++l, y += 26) {
      if (y > small.y - 20 && y < small.y + small.height + 10) continue;
      Text(page, rng, 60, y, kPageWidth - 120, 1, 0.62, cv::Scalar(30, 30, 30));
    }
    y += 20;
  }
  DrawScene(page, small, seed + 5);
  cv::rectangle(page, small, cv::Scalar(30, 30, 30), 2);
  return page;
}

// An illustrated page printed pale: a quarter of the contrast.
inline cv::Mat LowContrastPage(uint64_t seed, Style style) {
  cv::Mat page = IllustratedPage(seed, style), out;
  page.convertTo(out, CV_8UC3, 0.25, 0.75 * 200);
  return out;
}

struct Page {
  std::string name;
  std::string kind;  // "book", "illustrated", "text", "low contrast", "twin"
  cv::Mat picture;
  int twinOf = -1;  // the loaded page this one shares a layout with
};

// The set: the loaded pages (the book's own, illustrated, text, low-contrast
// pages, and pairs that share a layout, both loaded) and look-alikes that are
// not loaded, each the twin of a loaded page.
struct PageSet {
  std::vector<Page> loaded;
  std::vector<Page> unloaded;
};

// The demo book's page pictures under `pagesDir` (its Pages/ folder), by
// name; empty, after a line on stderr, when one cannot be read.
inline std::vector<std::pair<std::string, cv::Mat>> ReadDemoPages(const std::string& pagesDir) {
  std::vector<std::pair<std::string, cv::Mat>> book;
  for (const char* n : {"Rex_0", "Rex_1", "Story", "Herd", "Garden", "Stone", "Truck", "Plane", "Cover"}) {
    cv::Mat picture = cv::imread(pagesDir + n + ".png");
    if (picture.empty()) {
      std::cerr << "cannot read the page pictures in " << pagesDir << '\n';
      return {};
    }
    book.emplace_back(n, picture);
  }
  return book;
}

inline PageSet MakePages(const std::vector<std::pair<std::string, cv::Mat>>& bookPages, uint64_t seed) {
  PageSet set;
  for (const auto& [name, picture] : bookPages) {
    cv::Mat resized;
    cv::resize(picture, resized, cv::Size(kPageWidth, kPageHeight), 0, 0, cv::INTER_AREA);
    set.loaded.push_back({name, "book", resized});
  }
  const Style a{seed + 11}, b{seed + 12};
  for (int i = 0; i < 4; ++i)
    set.loaded.push_back({"Drawn" + std::to_string(i), "illustrated", IllustratedPage(seed + 100 + uint64_t(i), i % 2 ? b : a)});
  for (int i = 0; i < 2; ++i) set.loaded.push_back({"Text" + std::to_string(i), "text", TextPage(seed + 200 + uint64_t(i))});
  for (int i = 0; i < 2; ++i)
    set.loaded.push_back({"Pale" + std::to_string(i), "low contrast", LowContrastPage(seed + 300 + uint64_t(i), b)});
  auto index = [&](const std::string& name) {
    for (size_t i = 0; i < set.loaded.size(); ++i)
      if (set.loaded[i].name == name) return int(i);
    return 0;
  };
  // Loaded twins: one inset changed, another photo of the same scene, the
  // same frame style with another picture.
  const int d0 = index("Drawn0"), d1 = index("Drawn1");
  const int book0 = bookPages.empty() ? d0 : 2 % int(bookPages.size());
  set.loaded.push_back({"Drawn0_inset", "twin", WithInsetChanged(set.loaded[size_t(d0)].picture, seed + 400), d0});
  set.loaded.push_back({"Drawn1_again", "twin", IllustratedPage(seed + 101, b, seed + 401), d1});
  set.loaded.push_back({set.loaded[size_t(book0)].name + "_inset", "twin",
                        WithInsetChanged(set.loaded[size_t(book0)].picture, seed + 402), book0});
  // Look-alikes not loaded.
  const int d2 = index("Drawn2");
  set.unloaded.push_back({"Drawn2_inset", "twin", WithInsetChanged(set.loaded[size_t(d2)].picture, seed + 500), d2});
  set.unloaded.push_back({"Drawn2_again", "twin", IllustratedPage(seed + 102, a, seed + 501), d2});
  set.unloaded.push_back({"StyleA_other", "twin", IllustratedPage(seed + 502, a), d0});
  const int book1 = bookPages.size() > 1 ? 1 : d1;
  set.unloaded.push_back({set.loaded[size_t(book1)].name + "_inset", "twin",
                          WithInsetChanged(set.loaded[size_t(book1)].picture, seed + 503), book1});
  return set;
}

// Where the page lies before the camera: `distance` mm away, tilted by
// `tilt` degrees about an axis in its plane at `azimuth`, turned by `spin`
// in its plane, its centre moved by `shift` frame pixels.
struct Pose {
  double distance = 500, tilt = 0, azimuth = 0, spin = 0;
  cv::Point2d shift;
};

// Page picture pixels -> frame pixels, the page kPageMm wide.
inline cv::Matx33d PageToFrame(cv::Size picture, const Pose& pose, cv::Size frame) {
  auto rad = [](double d) { return d * CV_PI / 180; };
  cv::Vec3d axis(std::cos(rad(pose.azimuth)), std::sin(rad(pose.azimuth)), 0);
  cv::Matx33d tiltR, spinR;
  cv::Rodrigues(axis * rad(pose.tilt), tiltR);
  cv::Rodrigues(cv::Vec3d(0, 0, rad(pose.spin)), spinR);
  cv::Matx33d r = tiltR * spinR;
  const double mm = kPageMm / picture.width;
  cv::Matx33d page(mm, 0, -picture.width * mm / 2, 0, mm, -picture.height * mm / 2, 0, 0, 1);
  cv::Matx33d ext(r(0, 0), r(0, 1), 0, r(1, 0), r(1, 1), 0, r(2, 0), r(2, 1), pose.distance);
  cv::Matx33d move(1, 0, pose.shift.x, 0, 1, pose.shift.y, 0, 0, 1);
  return move * vision::CameraMatrix(vision::DefaultIntrinsics(frame.width, frame.height)) * ext * page;
}

inline std::array<cv::Point2f, 4> Corners(cv::Size picture, const cv::Matx33d& h) {
  std::vector<cv::Point2f> c{{0, 0}, {float(picture.width), 0}, {float(picture.width), float(picture.height)},
                             {0, float(picture.height)}},
      o;
  cv::perspectiveTransform(c, o, h);
  return {o[0], o[1], o[2], o[3]};
}

// The share of the quadrilateral inside the frame.
inline double InView(const std::array<cv::Point2f, 4>& q, cv::Size frame) {
  std::vector<cv::Point2f> quad(q.begin(), q.end()), box{{0, 0}, {float(frame.width), 0},
                                                          {float(frame.width), float(frame.height)}, {0, float(frame.height)}},
      common;
  double area = std::fabs(cv::contourArea(quad));
  if (area <= 0) return 0;
  return cv::intersectConvexConvex(quad, box, common) / area;
}

// A wooden table with things on it: paper, a mug, pens, a printed leaflet.
inline cv::Mat Table(cv::Size size, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat t = Fractal(size, rng, 2, 5, 0.6), grain(size, CV_32F);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      grain.at<float>(y, x) = float(0.5 + 0.5 * std::sin(0.09 * y * 640.0 / size.width + 9 * t.at<float>(y, x)));
  cv::Mat table(size, CV_8UC3);
  // Wood: dark and light brown grain, a little lighter or darker per table.
  const double shade = rng.uniform(0.7, 1.3);
  Paint(table, cv::Mat(size, CV_8U, cv::Scalar(255)), grain,
        cv::Scalar(rng.uniform(25, 50), rng.uniform(45, 70), rng.uniform(75, 105)) * shade,
        cv::Scalar(rng.uniform(70, 100), rng.uniform(110, 140), rng.uniform(150, 190)) * shade);
  const double s = size.width / 640.0;
  for (int i = 0, n = rng.uniform(3, 8); i < n; ++i) {
    cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const int r = int(rng.uniform(20, 90) * s);
    switch (rng.uniform(0, 4)) {
      case 0:
        cv::circle(table, c, r, Colour(rng), cv::FILLED, cv::LINE_AA);
        cv::circle(table, c, r * 3 / 4, Colour(rng, 20, 80), cv::FILLED, cv::LINE_AA);
        break;
      case 1: {
        cv::RotatedRect pen(c, cv::Size2f(float(3 * r), float(6 * s + 2)), float(rng.uniform(0, 180)));
        cv::Point2f v[4];
        pen.points(v);
        std::vector<cv::Point> p(v, v + 4);
        cv::fillConvexPoly(table, p, Colour(rng), cv::LINE_AA);
        break;
      }
      case 2: {
        cv::Rect paper(c.x, c.y, 2 * r, 3 * r);
        cv::rectangle(table, paper, cv::Scalar(235, 238, 240), cv::FILLED);
        cv::Mat roi = table(paper & cv::Rect({}, size));
        if (!roi.empty()) Text(roi, rng, 6, 14, std::max(10, roi.cols - 12), roi.rows / 14, 0.35, cv::Scalar(40, 40, 40), 12);
        break;
      }
      default: {
        cv::Mat leaflet = BlankPage();
        DrawScene(leaflet, {0, 0, leaflet.cols, leaflet.rows}, seed * 31 + uint64_t(i));
        cv::Rect at(c.x, c.y, int(1.4 * r), 2 * r);
        cv::Rect clipped = at & cv::Rect({}, size);
        if (clipped.area() > 0) {
          cv::Mat scaled;
          cv::resize(leaflet, scaled, at.size(), 0, 0, cv::INTER_AREA);
          scaled(clipped - at.tl()).copyTo(table(clipped));
        }
      }
    }
  }
  return table;
}

// The page drawn into the frame through `h`, without aliasing: the picture
// is first reduced to about the size it has in the frame.
inline void DrawPage(cv::Mat& frame, const cv::Mat& picture, const cv::Matx33d& h) {
  std::array<cv::Point2f, 4> q = Corners(picture.size(), h);
  std::vector<cv::Point2f> quad(q.begin(), q.end());
  double scale = std::sqrt(std::fabs(cv::contourArea(quad)) / double(picture.total()));
  cv::Mat source = picture;
  cv::Matx33d toFrame = h;
  if (scale < 0.7) {
    double f = std::max(0.05, scale * 1.4);
    cv::resize(picture, source, cv::Size(), f, f, cv::INTER_AREA);
    const double sx = double(picture.cols) / source.cols, sy = double(picture.rows) / source.rows;
    toFrame = h * cv::Matx33d(sx, 0, (sx - 1) / 2, 0, sy, (sy - 1) / 2, 0, 0, 1);
  }
  cv::Mat warped, mask;
  cv::warpPerspective(source, warped, toFrame, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpPerspective(cv::Mat(source.size(), CV_8U, cv::Scalar(255)), mask, toFrame, frame.size(), cv::INTER_LINEAR);
  // Soft edge: blend by the mask's coverage.
  cv::Mat m3, a, b, out;
  cv::cvtColor(mask, m3, cv::COLOR_GRAY2BGR);
  m3.convertTo(m3, CV_32FC3, 1.0 / 255);
  frame.convertTo(a, CV_32FC3);
  warped.convertTo(b, CV_32FC3);
  out = a.mul(cv::Scalar(1, 1, 1) - m3) + b.mul(m3);
  out.convertTo(frame, CV_8UC3);
}

// A hand reaching over the page from one side, covering about `share` of
// the quadrilateral `page`.
inline void DrawHand(cv::Mat& frame, const std::array<cv::Point2f, 4>& page, double share, cv::RNG& rng) {
  const cv::Scalar skin(rng.uniform(90, 150), rng.uniform(130, 180), rng.uniform(170, 230));
  std::vector<cv::Point> quad;
  for (const cv::Point2f& p : page) quad.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::Mat pageMask(frame.size(), CV_8U, cv::Scalar(0));
  cv::fillConvexPoly(pageMask, quad, cv::Scalar(255));
  const double pageArea = std::max(1, cv::countNonZero(pageMask));
  // From the middle of a random side, pointing at the page's centre.
  const int side = rng.uniform(0, 4);
  const cv::Point2f from = (page[size_t(side)] + page[size_t((side + 1) % 4)]) * 0.5f;
  const cv::Point2f centre = (page[0] + page[1] + page[2] + page[3]) * 0.25f;
  cv::Point2f dir = centre - from;
  dir *= 1.f / std::max(1e-3f, float(cv::norm(dir)));
  const cv::Point2f across(-dir.y, dir.x);
  const double spread = rng.uniform(-0.4, 0.4);
  cv::Mat hand;
  for (double size = std::sqrt(pageArea) * 0.45, step = 0; step < 8; ++step) {
    hand = cv::Mat(frame.size(), CV_8U, cv::Scalar(0));
    const cv::Point2f palm = from + dir * float(size * 0.3) + across * float(spread * size);
    const cv::Point2f wrist = palm - dir * float(size * 1.5);
    cv::line(hand, wrist, palm, cv::Scalar(255), int(size * 0.7), cv::LINE_AA);
    cv::ellipse(hand, cv::RotatedRect(palm, cv::Size2f(float(size * 0.8), float(size)), float(std::atan2(dir.y, dir.x) * 180 / CV_PI) + 90),
                cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    for (int f = 0; f < 4; ++f) {
      const float offset = float((f - 1.5) * size * 0.2);
      const cv::Point2f base = palm + dir * float(size * 0.4) + across * offset;
      cv::line(hand, base, base + dir * float(size * (0.5 + 0.1 * (f == 1 || f == 2))) + across * (offset * 0.3f),
               cv::Scalar(255), std::max(2, int(size * 0.16)), cv::LINE_AA);
    }
    cv::Mat common;
    cv::bitwise_and(hand, pageMask, common);
    const double got = cv::countNonZero(common) / pageArea;
    if (std::fabs(got - share) < 0.03) break;
    size *= std::sqrt(share / std::max(0.01, got));
  }
  cv::Mat shade = Fractal(frame.size(), rng, 2, 3, 0.5);
  cv::Mat colour(frame.size(), CV_8UC3);
  Paint(colour, cv::Mat(frame.size(), CV_8U, cv::Scalar(255)), shade, skin * 0.75, skin);
  cv::Mat alpha, a, b, m3;
  cv::GaussianBlur(hand, alpha, cv::Size(0, 0), 1.0);
  cv::cvtColor(alpha, m3, cv::COLOR_GRAY2BGR);
  m3.convertTo(m3, CV_32FC3, 1.0 / 255);
  frame.convertTo(a, CV_32FC3);
  colour.convertTo(b, CV_32FC3);
  cv::Mat out = a.mul(cv::Scalar(1, 1, 1) - m3) + b.mul(m3);
  out.convertTo(frame, CV_8UC3);
}

// Light falling unevenly: brighter toward one side, darker at the corners.
inline void Light(cv::Mat& frame, cv::RNG& rng) {
  cv::Mat gain(frame.size(), CV_32F);
  const double gx = rng.uniform(-0.25, 0.25), gy = rng.uniform(-0.25, 0.25);
  const double cx = frame.cols / 2.0, cy = frame.rows / 2.0, r2 = cx * cx + cy * cy;
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x) {
      double dx = (x - cx) / cx, dy = (y - cy) / cy;
      gain.at<float>(y, x) = float((1 + gx * dx + gy * dy) * (1 - 0.25 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2));
    }
  cv::Mat g3, f;
  cv::cvtColor(gain, g3, cv::COLOR_GRAY2BGR);
  frame.convertTo(f, CV_32FC3);
  f = f.mul(g3);
  f.convertTo(frame, CV_8UC3);
}

inline void MotionBlur(cv::Mat& frame, double length, double angle) {
  const int n = int(std::ceil(length)) | 1;
  cv::Mat k(n, n, CV_32F, cv::Scalar(0));
  const cv::Point2d c((n - 1) / 2.0, (n - 1) / 2.0), d(std::cos(angle) * length / 2, std::sin(angle) * length / 2);
  cv::line(k, c - d, c + d, cv::Scalar(1), 1, cv::LINE_AA);
  k /= cv::sum(k)[0];
  cv::filter2D(frame, frame, -1, k, {-1, -1}, 0, cv::BORDER_REFLECT);
}

inline void Defocus(cv::Mat& frame, double radius) {
  const int n = 2 * int(std::ceil(radius)) + 1;
  cv::Mat k(n, n, CV_32F, cv::Scalar(0));
  cv::circle(k, {n / 2, n / 2}, int(std::round(radius)), cv::Scalar(1), cv::FILLED, cv::LINE_AA);
  k /= cv::sum(k)[0];
  cv::filter2D(frame, frame, -1, k, {-1, -1}, 0, cv::BORDER_REFLECT);
}

inline void Noise(cv::Mat& frame, double sigma, cv::RNG& rng) {
  cv::Mat noise(frame.size(), CV_16SC3), wide;
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  frame.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(frame, CV_8UC3);
}

inline void Jpeg(cv::Mat& frame, int quality) {
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
}

inline void Exposure(cv::Mat& frame, double gain, double offset) { frame.convertTo(frame, CV_8UC3, gain, offset); }

inline void ColourCast(cv::Mat& frame, cv::RNG& rng) {
  static const cv::Scalar casts[] = {{0.6, 0.85, 1.2}, {1.25, 0.95, 0.7}, {0.8, 1.2, 0.8}, {1.2, 0.75, 1.1}};
  cv::Scalar c = casts[rng.uniform(0, 4)];
  std::vector<cv::Mat> ch;
  cv::split(frame, ch);
  for (int i = 0; i < 3; ++i) ch[size_t(i)].convertTo(ch[size_t(i)], CV_8U, c[i] * rng.uniform(0.9, 1.1));
  cv::merge(ch, frame);
}

// A specular reflection on the page: a bright blot, white at its core.
inline void Glare(cv::Mat& frame, const std::array<cv::Point2f, 4>& page, cv::RNG& rng) {
  const cv::Point2f centre = (page[0] + page[1] + page[2] + page[3]) * 0.25f;
  const double size = std::sqrt(std::fabs(cv::contourArea(std::vector<cv::Point2f>(page.begin(), page.end()))));
  const cv::Point2f at = centre + cv::Point2f(float(rng.uniform(-0.3, 0.3) * size), float(rng.uniform(-0.3, 0.3) * size));
  const double sx = rng.uniform(0.12, 0.25) * size, sy = rng.uniform(0.08, 0.2) * size;
  cv::Mat f;
  frame.convertTo(f, CV_32FC3);
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x < f.cols; ++x) {
      double e = std::exp(-0.5 * ((x - at.x) * (x - at.x) / (sx * sx) + (y - at.y) * (y - at.y) / (sy * sy)));
      if (e < 0.01) continue;
      cv::Vec3f& p = f.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) p[c] = float(p[c] + 400 * e);
    }
  f.convertTo(frame, CV_8UC3);
}

// The conditions of the still frames.
enum class Condition {
  kTilt0To30,
  kTilt30To45,
  kTilt45To60,
  kTilt60To70,
  kSmall,
  kLarge,
  kMotionBlur,
  kDefocus,
  kNoise,
  kJpeg,
  kUnderExposure,
  kOverExposure,
  kColourCast,
  kGlare,
  kHand,
  kOutside,
  kCombined,
  kText,
  kLowContrast,
  kCount
};

inline const char* ConditionName(Condition c) {
  static const char* const names[] = {"clean, tilt 0-30 deg",
                                      "clean, tilt 30-45 deg",
                                      "clean, tilt 45-60 deg",
                                      "clean, tilt 60-70 deg",
                                      "clean, page 20-40 % of the frame",
                                      "clean, page 70-95 % of the frame",
                                      "motion blur 8-22 px",
                                      "defocus, radius 2-5 px",
                                      "sensor noise, sigma 8-14",
                                      "JPEG, quality 15-40",
                                      "under-exposure",
                                      "over-exposure",
                                      "colour cast",
                                      "glare patch",
                                      "hand over 20-40 % of the page",
                                      "20-45 % of the page outside the frame",
                                      "2-3 effects with JPEG, tilt 0-60",
                                      "mostly text page",
                                      "low contrast page"};
  return names[int(c)];
}

struct Shot {
  cv::Mat frame;                      // BGR
  std::array<cv::Point2f, 4> truth;  // the page's corners, frame pixels
};

// The page at a pose whose size in the frame (its diagonal over the frame's)
// is between `low` and `high`.
inline Pose PoseOfSize(cv::Size picture, cv::Size frame, double low, double high, double tilt, cv::RNG& rng) {
  Pose pose;
  pose.tilt = tilt;
  pose.azimuth = rng.uniform(0.0, 360.0);
  pose.spin = rng.uniform(-45.0, 45.0);
  const double want = rng.uniform(low, high);
  pose.distance = 500;
  for (int i = 0; i < 6; ++i) {
    std::array<cv::Point2f, 4> q = Corners(picture, PageToFrame(picture, pose, frame));
    cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(q.begin(), q.end()));
    double got = std::hypot(box.width, box.height) / std::hypot(frame.width, frame.height);
    pose.distance *= got / want;
  }
  // Somewhere in view, not always in the middle.
  std::array<cv::Point2f, 4> q = Corners(picture, PageToFrame(picture, pose, frame));
  cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(q.begin(), q.end()));
  const double roomX = std::max(0.0, (frame.width - box.width) / 2.0 - 4);
  const double roomY = std::max(0.0, (frame.height - box.height) / 2.0 - 4);
  const cv::Point2f middle(box.x + box.width / 2, box.y + box.height / 2);
  pose.shift = cv::Point2d(frame.width / 2.0 - middle.x + rng.uniform(-roomX, roomX + 1e-9),
                           frame.height / 2.0 - middle.y + rng.uniform(-roomY, roomY + 1e-9));
  return pose;
}

// One still frame of `page` under `condition`, `seed` choosing everything.
inline Shot MakeShot(const cv::Mat& picture, Condition condition, cv::Size frameSize, uint64_t seed) {
  cv::RNG rng(seed);
  const cv::Size ps = picture.size();
  double tilt = rng.uniform(0.0, 40.0);
  double low = 0.45, high = 0.7;
  switch (condition) {
    case Condition::kTilt0To30: tilt = rng.uniform(0.0, 30.0); break;
    case Condition::kTilt30To45: tilt = rng.uniform(30.0, 45.0); break;
    case Condition::kTilt45To60: tilt = rng.uniform(45.0, 60.0); break;
    case Condition::kTilt60To70: tilt = rng.uniform(60.0, 70.0); break;
    case Condition::kSmall: low = 0.2, high = 0.4; tilt = rng.uniform(0.0, 30.0); break;
    case Condition::kLarge: low = 0.7, high = 0.95; tilt = rng.uniform(0.0, 30.0); break;
    case Condition::kCombined: tilt = rng.uniform(0.0, 60.0); break;
    default: break;
  }
  Pose pose = PoseOfSize(ps, frameSize, low, high, tilt, rng);
  if (condition == Condition::kOutside) {
    // Slide the page out of view along a random direction until 20-45 % of
    // it is outside.
    const double want = 1 - rng.uniform(0.2, 0.45), angle = rng.uniform(0.0, 2 * CV_PI);
    double a = 0, b = std::hypot(frameSize.width, frameSize.height);
    for (int i = 0; i < 30; ++i) {
      Pose p = pose;
      double m = (a + b) / 2;
      p.shift += cv::Point2d(std::cos(angle), std::sin(angle)) * m;
      (InView(Corners(ps, PageToFrame(ps, p, frameSize)), frameSize) > want ? a : b) = m;
    }
    pose.shift += cv::Point2d(std::cos(angle), std::sin(angle)) * a;
  }
  const cv::Matx33d h = PageToFrame(ps, pose, frameSize);
  Shot shot;
  shot.truth = Corners(ps, h);
  cv::Mat frame = Table(frameSize, seed ^ 0x5bd1e995);
  DrawPage(frame, picture, h);
  if (condition == Condition::kHand) DrawHand(frame, shot.truth, rng.uniform(0.2, 0.4), rng);
  Light(frame, rng);
  // The combination: two or three of blur, defocus, light and noise effects.
  std::vector<int> effects;
  if (condition == Condition::kCombined) {
    std::vector<int> all{0, 1, 2, 3, 4, 5, 6};
    for (int i = 0, n = rng.uniform(2, 4); i < n; ++i) {
      int k = rng.uniform(0, int(all.size()));
      effects.push_back(all[size_t(k)]);
      all.erase(all.begin() + k);
    }
  }
  auto has = [&](int e) { return std::find(effects.begin(), effects.end(), e) != effects.end(); };
  const double scale = frameSize.width / 640.0;
  if (condition == Condition::kUnderExposure) Exposure(frame, rng.uniform(0.2, 0.4), 0);
  if (condition == Condition::kOverExposure || has(5)) Exposure(frame, rng.uniform(1.6, 2.4), rng.uniform(0.0, 30.0));
  if (condition == Condition::kColourCast || has(3)) ColourCast(frame, rng);
  if (condition == Condition::kGlare || has(4)) Glare(frame, shot.truth, rng);
  if (condition == Condition::kMotionBlur || has(0))
    MotionBlur(frame, rng.uniform(8.0, 22.0) * (has(0) ? 0.6 : 1.0) * scale, rng.uniform(0.0, CV_PI));
  else if (condition == Condition::kDefocus || has(1))
    Defocus(frame, rng.uniform(2.0, 5.0) * (has(1) ? 0.6 : 1.0) * scale);
  else
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), rng.uniform(0.5, 0.9) * scale);
  Noise(frame, condition == Condition::kNoise || has(2) ? rng.uniform(8.0, 14.0)
               : condition == Condition::kUnderExposure ? 3.0
                                                        : 2.5,
        rng);
  if (condition == Condition::kJpeg) Jpeg(frame, rng.uniform(15, 41));
  else if (condition == Condition::kCombined) Jpeg(frame, rng.uniform(40, 81));
  else if (rng.uniform(0, 2)) Jpeg(frame, 90);
  shot.frame = frame;
  return shot;
}

// A frame of the bare table, or of pages that are not loaded.
inline Shot MakeEmpty(cv::Size frameSize, uint64_t seed) {
  cv::RNG rng(seed);
  Shot shot;
  cv::Mat frame = Table(frameSize, seed);
  Light(frame, rng);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.7);
  Noise(frame, 3, rng);
  shot.frame = frame;
  return shot;
}

// Frames in order: the pages at poses that follow one another, the truth of
// each page in each frame (a page out of view has all-NaN corners).
struct SequenceFrame {
  cv::Mat frame;
  std::vector<std::array<cv::Point2f, 4>> truth;  // per page of the sequence
};

inline std::array<cv::Point2f, 4> Gone() {
  const float n = std::numeric_limits<float>::quiet_NaN();
  return {cv::Point2f{n, n}, {n, n}, {n, n}, {n, n}};
}

// The frame of `pages` at `poses` (an empty pose list entry: not in view),
// `seed` choosing the table and the noise; the table stays with `tableSeed`.
inline SequenceFrame SequenceShot(const std::vector<const cv::Mat*>& pages, const std::vector<Pose>& poses,
                                  const std::vector<bool>& shown, cv::Size frameSize, uint64_t tableSeed,
                                  uint64_t seed, double motionBlur = 0) {
  static thread_local cv::Mat table;
  static thread_local uint64_t tableOf = 0;
  static thread_local cv::Size tableSize;
  if (table.empty() || tableOf != tableSeed || tableSize != frameSize) {
    table = Table(frameSize, tableSeed);
    cv::RNG light(tableSeed);
    Light(table, light);
    tableOf = tableSeed;
    tableSize = frameSize;
  }
  cv::RNG rng(seed);
  SequenceFrame out;
  cv::Mat frame = table.clone();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!shown[i]) {
      out.truth.push_back(Gone());
      continue;
    }
    const cv::Matx33d h = PageToFrame(pages[i]->size(), poses[i], frameSize);
    DrawPage(frame, *pages[i], h);
    std::array<cv::Point2f, 4> q = Corners(pages[i]->size(), h);
    out.truth.push_back(InView(q, frameSize) > 0 ? q : Gone());
  }
  if (motionBlur > 1) MotionBlur(frame, motionBlur, 0);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.7);
  Noise(frame, 2.5, rng);
  out.frame = frame;
  return out;
}

}  // namespace quandelle::cameraset
