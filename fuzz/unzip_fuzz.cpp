// The archive extractor on any bytes, unpacking into a scratch folder five
// levels below the watched root: it unpacks or throws UnzipError, nothing
// lands outside the folder, nothing but the archive's entries (and their
// folders) appears in it, so no temporary file of a failed entry is left, and
// no symbolic link is made. File sizes are capped (RLIMIT_FSIZE) so that an
// archive that expands without end fails instead of filling the disk.
#include <sys/resource.h>
#include <zip.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "update/unzip.h"

using namespace quandelle;
namespace fs = std::filesystem;

namespace {

constexpr rlim_t kMaxFileBytes = 64 << 20;

const fs::path& Root() {
  static const fs::path root = [] {
    fuzz::QuietLog();
    fs::path r = fuzz::ScratchFolder("unzip");
    fs::create_directories(r / "data");
    PlatformConfig config;
    config.appDataFolder = (r / "data").string();
    Platform::Configure(config);
    // A write past the cap fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kMaxFileBytes, kMaxFileBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    return r;
  }();
  return root;
}

// The paths, relative to `out`, that the archive's entries and the folders
// above them may take; empty when the archive does not open.
std::set<fs::path> EntryPaths(const fs::path& archive, const fs::path& out) {
  std::set<fs::path> paths;
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!z) return paths;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    // On this system a backslash is a character of a file name, not a separator.
    for (fs::path p = (out / name).lexically_normal().lexically_relative(out); !p.empty() && p != ".";
         p = p.parent_path()) {
      paths.insert(p);
    }
  }
  zip_discard(z);
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Root();
  const fs::path archive = root / "archive.zip";
  const fs::path out = root / "a/b/c/d/out";
  fuzz::EmptyFolder(out);
  fuzz::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));

  const std::set<fs::path> entries = EntryPaths(archive, out);
  bool unpacked = true;
  try {
    UnZip::unzipFile(archive.string(), out.string() + "/");
  } catch (const UnzipError&) {
    unpacked = false;
  }
  fuzz::Require(unpacked != fs::exists(archive), "the archive is deleted exactly when it was unpacked");

  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string relative = p.lexically_relative(root).string();
    const bool inside = relative.rfind("a/b/c/d/out/", 0) == 0;
    const bool known = relative == "archive.zip" || relative == "data" || relative.rfind("data/", 0) == 0 ||
                       relative == "a" || relative == "a/b" || relative == "a/b/c" || relative == "a/b/c/d" ||
                       relative == "a/b/c/d/out";
    fuzz::Require(inside || known, "nothing lands outside the folder");
    fuzz::Require(!inside || entries.count(p.lexically_relative(out)) == 1,
                  "only the archive's entries appear in the folder");
    fuzz::Require(!it->is_symlink(), "no symbolic link is made");
  }
  return 0;
}
