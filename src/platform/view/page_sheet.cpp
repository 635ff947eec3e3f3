#include "platform/view/page_sheet.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/view/screen.h"

namespace quandelle {

PageSheet::PageSheet(std::string picture, float aspect)
    : picture(std::move(picture)), aspect(aspect), listing_(this, typeid(PageSheet)) {}

std::string PageSheet::FindPicture(const Screen& screen, const std::string& dataSetPath, const std::string& name) {
  std::vector<std::filesystem::path> places{std::filesystem::path(dataSetPath).parent_path() / "Pages"};
  places.insert(places.end(), screen.PagePictureFolders().begin(), screen.PagePictureFolders().end());
  std::error_code ec;
  for (const auto& folder : places)
    if (std::filesystem::is_regular_file(folder / (name + ".png"), ec)) return (folder / (name + ".png")).string();
  return {};
}

}  // namespace quandelle
