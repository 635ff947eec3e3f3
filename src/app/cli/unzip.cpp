// `quandelle unzip ARCHIVE DIR`: unpacks a content archive into DIR and
// deletes it; every refused entry or failure ends with exit 1 and the archive
// kept.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli/command.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "update/unzip.h"

namespace quandelle::cli {
namespace {

// Unpacks one archive into a folder that already exists: it points the platform and the
// preferences at the data folder, then leaves the work to UnZip::unzipFile and turns what that
// throws into a message and exit code 1.
struct UnzipOptions {
  std::string archive;
  std::string dir;
  std::string data;
};

// A given folder wins, then XDG_DATA_HOME, then HOME, then a folder below the working one; a
// variable set to nothing counts as unset.
std::string DataFolder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/quandelle";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/quandelle";
  return ".quandelle";
}

int Unzip(const UnzipOptions& o) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(o.dir)) {
    std::cerr << "quandelle unzip: " << o.dir << " is not a folder\n";
    return 1;
  }
  // unzipFile records "unzip_finish" in the preferences of the data folder.
  PlatformConfig platform;
  platform.appDataFolder = fs::absolute(DataFolder(o.data)).string();
  std::error_code ec;
  fs::create_directories(platform.appDataFolder, ec);
  Platform::Configure(platform);
  Preferences::Load();
  std::string dir = o.dir;
  // An empty dir cannot get here, as is_directory has refused it, so back() has a character to
  // look at. out becomes out/, and out/ stays as it is.
  if (dir.back() != '/') dir += '/';
  try {
    UnZip::unzipFile(o.archive, dir);
  } catch (const std::exception& e) {
    std::cerr << "quandelle unzip: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

const CommandRegistration registration{{
    "unzip",
    "Unpack a content archive into a folder, refusing unsafe entries",
    [](CLI::App& sub) -> std::function<int()> {
      // Shared, because the options are filled after this function returns and read later by the
      // closure.
      auto o = std::make_shared<UnzipOptions>();
      sub.add_option("ARCHIVE", o->archive, "The zip archive (deleted once unpacked)")->required();
      sub.add_option("DIR", o->dir, "Folder to unpack into (must exist)")->required();
      sub.add_option("--data", o->data, "Persistent data folder (default: ~/.local/share/quandelle)");
      return [o] { return Unzip(*o); };
    },
}};

}  // namespace
}  // namespace quandelle::cli
