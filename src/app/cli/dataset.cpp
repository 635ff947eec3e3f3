// `quandelle dataset build NAME PICTURE=TARGET[:WIDTH_MM] ... [--out DIR]`:
// makes a data set from page pictures: DIR/NAME.xml lists the targets with
// their printed sizes, DIR/NAME.dat holds their reference features. A page
// too plain to track is refused with its score, and then nothing is written.
// The building itself is in the vision module (vision_commands.cpp).
#include "app/backend_modules.h"
#include "app/cli/command.h"

namespace quandelle::cli {
namespace {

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
      return [name, pages, out] { return LoadVisionModule().buildDataSet(*name, *pages, *out); };
    }}};

}  // namespace
}  // namespace quandelle::cli
