// The archive extractor on any bytes, unpacking into a scratch folder five
// levels below the watched root: it unpacks or throws UnzipError, nothing
// lands outside the folder, nothing but the archive's entries (and their
// folders) appears in it, so no temporary file of a failed entry is left, no
// file holds more than its entry declares, no symbolic link is made, and an
// archive that declares more than may be written leaves the folder empty.
// File sizes are capped (RLIMIT_FSIZE), which the extractor must respect by
// refusing what declares more.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <zip.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <map>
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

struct Declared {
  // The paths, relative to `out`, that the archive's entries and the folders
  // above them may take, with the most bytes an entry of that path declares.
  std::map<fs::path, uint64_t> paths;
  // Whether the archive declares more than may be written into `out`.
  bool tooLarge = false;
};

// What the archive declares; nothing when it does not open.
Declared DeclaredBy(const fs::path& archive, const fs::path& out) {
  Declared declared;
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!z) return declared;
  struct statvfs disk {};
  const uint64_t available = ::statvfs(out.c_str(), &disk) == 0 ? uint64_t{disk.f_bavail} * disk.f_frsize : 0;
  uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
    const uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : UINT64_MAX;
    declared.tooLarge = declared.tooLarge || size > kMaxFileBytes;
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    // On this system a backslash is a character of a file name, not a separator.
    fs::path p = (out / stat.name).lexically_normal().lexically_relative(out);
    if (!p.empty() && p != ".") declared.paths[p] = std::max(declared.paths[p], size);
    for (p = p.parent_path(); !p.empty() && p != "."; p = p.parent_path()) declared.paths.try_emplace(p, 0);
  }
  declared.tooLarge = declared.tooLarge || total > UnZip::kMaxUnpackedBytes || total > available;
  zip_discard(z);
  return declared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Root();
  const fs::path archive = root / "archive.zip";
  const fs::path out = root / "a/b/c/d/out";
  fuzz::EmptyFolder(out);
  fuzz::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));

  const Declared declared = DeclaredBy(archive, out);
  bool unpacked = true;
  try {
    UnZip::unzipFile(archive.string(), out.string() + "/");
  } catch (const UnzipError&) {
    unpacked = false;
  }
  fuzz::Require(unpacked != fs::exists(archive), "the archive is deleted exactly when it was unpacked");
  fuzz::Require(!declared.tooLarge || (!unpacked && fs::is_empty(out)),
                "an archive that declares more than may be written is refused before any write");

  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string relative = p.lexically_relative(root).string();
    const bool inside = relative.rfind("a/b/c/d/out/", 0) == 0;
    const bool known = relative == "archive.zip" || relative == "data" || relative.rfind("data/", 0) == 0 ||
                       relative == "a" || relative == "a/b" || relative == "a/b/c" || relative == "a/b/c/d" ||
                       relative == "a/b/c/d/out";
    fuzz::Require(inside || known, "nothing lands outside the folder");
    const auto entry = declared.paths.find(p.lexically_relative(out));
    fuzz::Require(!inside || entry != declared.paths.end(), "only the archive's entries appear in the folder");
    fuzz::Require(!inside || !it->is_regular_file() || it->file_size() <= entry->second,
                  "no entry writes more than it declares");
    fuzz::Require(!it->is_symlink(), "no symbolic link is made");
  }
  return 0;
}
