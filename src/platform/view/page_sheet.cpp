#include "platform/view/page_sheet.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/view/screen.h"

namespace quandelle {

PageSheet::PageSheet(std::string picture, float aspect)
    : picture(std::move(picture)), aspect(aspect), listing_(this, typeid(PageSheet)) {}

namespace {

// `file` in the "Pages" folder beside the data set list, else in the first
// of the screen's page picture folders that has it; empty when none has.
std::string FindPageFile(const Screen& screen, const std::string& dataSetPath, const std::string& file) {
  std::vector<std::filesystem::path> places{std::filesystem::path(dataSetPath).parent_path() / "Pages"};
  places.insert(places.end(), screen.PagePictureFolders().begin(), screen.PagePictureFolders().end());
  std::error_code ec;
  for (const auto& folder : places)
    if (std::filesystem::is_regular_file(folder / file, ec)) return (folder / file).string();
  return {};
}

}  // namespace

std::string PageSheet::FindPicture(const Screen& screen, const std::string& dataSetPath, const std::string& name) {
  return FindPageFile(screen, dataSetPath, name + ".png");
}

void PageSheet::FindFacing(const Screen& screen, const std::string& dataSetPath, const std::string& name) {
  for (auto [suffix, side] : {std::pair{"-left.png", -1.0f}, std::pair{"-right.png", 1.0f}}) {
    facing = FindPageFile(screen, dataSetPath, name + suffix);
    facingSide = side;
    if (!facing.empty()) return;
  }
  facingSide = 0;
}

}  // namespace quandelle
