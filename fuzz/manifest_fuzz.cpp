// The manifest check on any answer body, against a scratch content root
// with a fresh copy of the delivered record database: the check prepares
// its plan or throws ManifestError, the picture count stays within its
// bound, and the stale side files it removes are only those of the downloads
// folder (a side file pair just outside it must survive).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "frame/global_settings.h"
#include "fuzz_support.h"
#include "update/manifest.h"
#include "update/sqlite_kit.h"

using namespace quandelle;
namespace fs = std::filesystem;

namespace {

const fs::path& Root() {
  static const fs::path root = [] {
    fuzz::QuietLog();
    fs::path r = fuzz::ScratchFolder("manifest") / "content";
    for (const char* f : {"Data/Database", "Data/Downloads", "Data/Datasets"}) fs::create_directories(r / f);
    Global::SetContentPaths(ContentPaths::Under(r.string()));
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Root();
  // Side files that a manifest name climbing out of the downloads folder
  // ("../outside") would reach.
  const fs::path outsideTfg = root / "Data/outside.zip.tfg";
  const fs::path outsideCfg = root / "Data/outside.zip.cfg";
  for (const fs::path& p : {outsideTfg, outsideCfg}) fuzz::WriteFile(p, "keep");
  SQLiteKit::ResetForTests();
  fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", Global::DataPath,
                fs::copy_options::overwrite_existing);

  UpdatePlan plan;
  int pictures = 0;
  try {
    HandleManifest(std::string(reinterpret_cast<const char*>(data), size), Global::CurrentContentPaths(), plan,
                   {[&] { ++pictures; }, [] {}});
  } catch (const ManifestError&) {
  }
  fuzz::Require(pictures <= 1, "the pictures are started once");
  fuzz::Require(plan.Introduce_Image_Count >= 0 && plan.Introduce_Image_Count <= 100, "the picture count is bounded");
  const ContentPaths paths = Global::CurrentContentPaths();
  for (const UpdateItem& item : plan.items) {
    if (item.name.empty()) {
      fuzz::Require(!item.download, "an entry not reached has no download");
      continue;
    }
    fuzz::Require(item.target == (item.IsArchive() ? paths.dataSets : paths.preSets + item.name),
                  "a file goes to the data sets or the presets, under its own name");
    fuzz::Require(!item.download || item.download->DirectoryName() == paths.downloads,
                  "downloads are written to the downloads folder");
  }
  fuzz::Require(fs::exists(outsideTfg) && fs::exists(outsideCfg), "nothing outside the downloads folder is removed");
  fuzz::EmptyFolder(root / "Data/Downloads");
  return 0;
}
