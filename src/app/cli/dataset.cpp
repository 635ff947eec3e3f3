// `quandelle dataset build NAME PICTURE=TARGET[:WIDTH_MM] ... [--out DIR]`:
// makes a data set from page pictures: DIR/NAME.xml lists the targets with
// their printed sizes, DIR/NAME.dat holds their reference features. A page
// too plain to track is refused with its score, and then nothing is written.
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "platform/vision/feature_builder.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/target_list.h"

namespace quandelle::cli {
namespace {

constexpr float kDefaultWidthMm = 210;

struct PageArgument {
  std::string picture;
  std::string target;
  float widthMm = kDefaultWidthMm;
};

// "pages/rex.png=Rex_0:210" -> picture, target, width. The picture is
// everything before the last '='.
PageArgument ParsePage(const std::string& text) {
  size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw std::invalid_argument("\"" + text + "\" is not PICTURE=TARGET[:WIDTH_MM]");
  PageArgument page;
  page.picture = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    std::string width = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    size_t used = 0;
    float v = 0;
    try {
      v = std::stof(width, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != width.size() || !(v > 0) || v > 100000)
      throw std::invalid_argument("\"" + text + "\": the width \"" + width + "\" is not a number of millimetres");
    page.widthMm = v;
  }
  if (rest.empty()) throw std::invalid_argument("\"" + text + "\" names no target");
  page.target = rest;
  return page;
}

int Build(const std::string& name, const std::vector<std::string>& pages, const std::string& out) {
  namespace fs = std::filesystem;
  // Failures are reported here, with their cause, not by OpenCV's log.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  try {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw std::invalid_argument("\"" + name + "\" is not a data set name");
    std::vector<PageArgument> arguments;
    std::set<std::string> names;
    for (const std::string& p : pages) {
      arguments.push_back(ParsePage(p));
      if (!names.insert(arguments.back().target).second)
        throw std::invalid_argument("target \"" + arguments.back().target + "\" is given twice");
    }
    std::error_code ec;
    if (!fs::is_directory(out, ec)) throw std::invalid_argument("the output folder " + out + " does not exist");

    vision::FeatureFile file;
    std::vector<TargetDefinition> list;
    bool plain = false;
    for (const PageArgument& a : arguments) {
      cv::Mat picture = cv::imread(a.picture, cv::IMREAD_COLOR);
      if (picture.empty()) throw std::runtime_error("cannot read the picture " + a.picture);
      TargetDefinition definition{a.target, a.widthMm / 1000.0f, a.widthMm * picture.rows / picture.cols / 1000.0f};
      vision::TargetFeatures t =
          vision::BuildTargetFeatures(picture, definition.name, definition.width, definition.height);
      std::cout << definition.name << ": " << a.picture << ", " << definition.width * 1000 << " x "
                << definition.height * 1000 << " mm, " << t.keypoints.size() << " features, " << t.trackPoints.size()
                << " tracking points, score " << std::fixed << std::setprecision(0) << t.score << std::defaultfloat
                << std::setprecision(6) << '\n';
      if (t.score < vision::kMinTrackableScore) {
        std::cerr << "quandelle dataset: page \"" << definition.name << "\" (" << a.picture
                  << ") is too plain to track: score " << std::fixed << std::setprecision(0) << t.score << " (at least "
                  << vision::kMinTrackableScore << " needed)" << std::defaultfloat << std::setprecision(6) << '\n';
        plain = true;
      }
      file.targets.push_back(std::move(t));
      list.push_back(definition);
    }
    if (plain) {
      std::cerr << "quandelle dataset: nothing written\n";
      return 1;
    }
    const std::string base = (fs::path(out) / name).string();
    vision::WriteFeatureFile(base + ".dat", file);
    vision::WriteTargetListFile(base + ".xml", list);
    std::cout << "wrote " << base << ".xml and " << base << ".dat\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quandelle dataset: " << e.what() << '\n';
    return 1;
  }
}

const CommandRegistration registration{{
    "dataset",
    "Make image-target data sets from page pictures",
    [](CLI::App& sub) -> std::function<int()> {
      sub.require_subcommand(1);
      CLI::App* build = sub.add_subcommand("build", "Write NAME.xml and NAME.dat from page pictures");
      auto name = std::make_shared<std::string>();
      auto pages = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>(".");
      build->add_option("NAME", *name, "Name of the data set (the files' base name)")->required();
      build->add_option("PAGES", *pages, "PICTURE=TARGET[:WIDTH_MM]: a page picture, its target name and its printed width (default 210 mm)")
          ->required();
      build->add_option("--out", *out, "Folder to write to (default: the current one)");
      return [name, pages, out] { return Build(*name, *pages, *out); };
    }}};

}  // namespace
}  // namespace quandelle::cli
