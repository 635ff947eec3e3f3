// Makes the reference features of a page from its picture: what
// `quandelle dataset build` writes into NAME.dat.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "platform/vision/feature_data.h"

namespace quandelle::vision {

// Pages that score below this are refused: too plain to be found and
// followed reliably.
constexpr float kMinTrackableScore = 30;

// The features of one page. `picture` is grey or BGR (as cv::imread gives
// it); `width` and `height` are the printed size in metres. The score says
// how trackable the page is (see kMinTrackableScore); the caller decides what
// to do with a low one.
TargetFeatures BuildTargetFeatures(const cv::Mat& picture, const std::string& name, float width, float height);

// Whether two pages share a layout so closely that the tracker may take one
// for the other: their reduced pictures, cell by cell, differ over less than
// kMaxAlikeShare of the page. Then the part of the page where they differ,
// in fractions of the page's width and height (empty: nowhere the tracker
// sees); otherwise nothing.
constexpr double kMaxAlikeShare = 0.2;
std::optional<cv::Rect2d> TooAlike(const TargetFeatures& a, const TargetFeatures& b);

// The ORB detector the data sets and the tracker share.
struct OrbSettings {
  int features = 500;
  float scaleFactor = 1.25f;
  int levels = 5;
  int fastThreshold = 12;
};

}  // namespace quandelle::vision
