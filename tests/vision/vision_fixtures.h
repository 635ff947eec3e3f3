// Page pictures and sequences made by the tests themselves.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/vision/feature_builder.h"

namespace quandelle::vision::testing {

// A busy picture of A4 proportions (width x width * 297 / 210), different
// for every seed: shapes, lines and text in many colours on a light ground.
inline cv::Mat BusyPage(uint64_t seed, int width = 630) {
  cv::RNG rng(seed);
  const int height = width * 297 / 210;
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(225, 235, 240));
  auto colour = [&] { return cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)); };
  for (int i = 0; i < 260; ++i) {
    cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
    int r = rng.uniform(4, width / 18);
    switch (i % 4) {
      case 0: cv::circle(page, c, r, colour(), cv::FILLED, cv::LINE_AA); break;
      case 1: cv::rectangle(page, c, c + cv::Point(r, r / 2 + 2), colour(), cv::FILLED); break;
      case 2: cv::line(page, c, c + cv::Point(rng.uniform(-3 * r, 3 * r), rng.uniform(-3 * r, 3 * r)), colour(), 2);
        break;
      default:
        cv::putText(page, std::string(1, char('A' + rng.uniform(0, 26))), c, cv::FONT_HERSHEY_SIMPLEX,
                    r / 12.0 + 0.4, colour(), 2, cv::LINE_AA);
    }
  }
  return page;
}

// A page with nothing to track on it.
inline cv::Mat PlainPage(int width = 630) {
  return cv::Mat(width * 297 / 210, width, CV_8UC3, cv::Scalar(245, 245, 245));
}

// What `quandelle ARGUMENTS` printed (stdout and stderr) and its exit code.
struct CommandResult {
  int code;
  std::string output;
};

inline CommandResult RunQuandelle(const std::string& arguments) {
  std::string command = std::string(QUANDELLE_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline TargetFeatures BusyTarget(const std::string& name, uint64_t seed) {
  return BuildTargetFeatures(BusyPage(seed), name, 0.21f, 0.297f);
}

}  // namespace quandelle::vision::testing
