#include "update/unzip.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/preferences.h"
#include "platform/core/unique_fd.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Whether the entry name stays inside the folder it is unpacked into: not
// absolute, and no ".." step leads above the folder. "\" counts as a
// separator too, as archives made on some systems use it.
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  int depth = 0;
  std::string part;
  auto step = [&]() {
    if (part == "..") {
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    part.clear();
    return depth >= 0;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!step()) return false;
    } else {
      part += c;
    }
  }
  return step();
}

bool IsSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

constexpr std::string_view kTemporaryMark = ".unzip-";

// The process that writes the temporary file `name` (".NAME.unzip-PID-N",
// as TemporaryFile names them), or 0 when `name` is no such file.
pid_t WriterOf(const std::string& name) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string::npos || mark < 2) return 0;
  const char* p = name.data() + mark + kTemporaryMark.size();
  const char* end = name.data() + name.size();
  long pid = 0;
  auto [afterPid, ec] = std::from_chars(p, end, pid);
  if (ec != std::errc() || afterPid == p || afterPid == end || *afterPid != '-' || pid <= 0) return 0;
  unsigned counter = 0;
  auto [afterCounter, ec2] = std::from_chars(afterPid + 1, end, counter);
  if (ec2 != std::errc() || afterCounter == afterPid + 1 || afterCounter != end) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporary files that an extraction into `folder` left behind
// when its process was killed before it could remove them, those of a
// process that no longer runs; those of a running one (another extraction
// into the same folder) stay.
void RemoveLeftovers(const fs::path& folder) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t writer = WriterOf(it->path().filename().string());
    if (writer == 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    std::error_code type;
    if (it->symlink_status(type).type() == fs::file_type::regular) leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) {
    std::error_code removed;
    if (fs::remove(leftover, removed)) {
      Log::Info("removed " + leftover.string() + ", left by an extraction that was interrupted");
    } else if (removed) {
      Log::Error("cannot remove " + leftover.string() + ", left by an interrupted extraction: " + removed.message());
    }
  }
}

// A file written beside `target` under a name of its own (".NAME.unzip-*"),
// which becomes `target` on Commit() and is removed when it is dropped
// uncommitted. Created like any new file (mode 0666 less the umask).
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    const std::string stem =
        "." + target.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
      path_ = target.parent_path() / (stem + std::to_string(counter++));
      fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) {
      error_ = std::strerror(errno);
    } else {
      created_ = true;
    }
  }
  ~TemporaryFile() {
    if (created_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  explicit operator bool() const { return fd_.Valid(); }
  std::string Path() const { return path_.string(); }
  const std::string& Error() const { return error_; }

  // Gathers the pieces and writes them in large writes.
  bool Write(const char* data, size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    return pending_.size() < kWriteSize || Flush();
  }

  // Closes the file and renames it to the target, replacing a file there (a
  // folder of that name stays: the rename fails).
  bool Commit() {
    if (!Flush()) return false;
    if (const int error = fd_.Close(); error != 0) return Failed(error);
    if (::rename(path_.c_str(), target_.c_str()) != 0) return Failed();
    created_ = false;
    return true;
  }

 private:
  static constexpr size_t kWriteSize = 64 * 1024;

  bool Flush() {
    const char* data = pending_.data();
    size_t size = pending_.size();
    while (size > 0) {
      ssize_t n = ::write(fd_.Get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed();
      data += n;
      size -= static_cast<size_t>(n);
    }
    pending_.clear();
    return true;
  }

  bool Failed(int error = errno) {
    error_ = std::strerror(error);
    return false;
  }

  fs::path target_;
  fs::path path_;
  UniqueFd fd_;
  bool created_ = false;  // path_ exists and is ours to remove
  std::vector<char> pending_;
  std::string error_;
};

// Checks what the entries declare, before anything is written: in all, no
// more than `limits` allow and the disk of `disPath` has free; each, no more
// than a file of this process may hold, so that no write can reach the
// file-size limit (which would end the process half way, its temporary file
// left behind).
void CheckDeclaredSizes(zip_t* archive, zip_int64_t count, const std::string& zipFile, const std::string& disPath,
                        const UnZip::Limits& limits) {
  rlimit fileSize{};
  const bool fileSizeCapped = ::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      throw UnzipError("archive " + zipFile + ": cannot read the size of entry " + std::to_string(i) + ": " +
                       zip_strerror(archive));
    }
    if (fileSizeCapped && stat.size > fileSize.rlim_cur) {
      const std::string name = (stat.valid & ZIP_STAT_NAME) ? stat.name : std::to_string(i);
      throw UnzipError("archive " + zipFile + ": entry \"" + name + "\" refused: it declares " +
                       std::to_string(stat.size) + " bytes, more than a file of this process may hold (" +
                       std::to_string(fileSize.rlim_cur) + " bytes)");
    }
    total = stat.size > UINT64_MAX - total ? UINT64_MAX : total + stat.size;
  }
  if (total > limits.maxUnpackedBytes) {
    throw UnzipError("archive " + zipFile + " refused: its entries declare " + std::to_string(total) +
                     " bytes, more than the ceiling of " + std::to_string(limits.maxUnpackedBytes) + " bytes");
  }
  struct statvfs disk {};
  if (::statvfs(disPath.c_str(), &disk) != 0) {
    throw UnzipError("archive " + zipFile + ": cannot read the free space of " + disPath + ": " + std::strerror(errno));
  }
  const uint64_t available = uint64_t{disk.f_bavail} * disk.f_frsize;
  if (total > available) {
    throw UnzipError("archive " + zipFile + " refused: its entries declare " + std::to_string(total) + " bytes, more than the " +
                     std::to_string(available) + " bytes free on the disk of " + disPath);
  }
}

}  // namespace

void UnZip::unzipFile(const std::string& zipFile, const std::string& disPath) { unzipFile(zipFile, disPath, Limits{}); }

void UnZip::unzipFile(const std::string& zipFile, const std::string& disPath, const Limits& limits) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    std::string text = zip_error_strerror(&detail);
    zip_error_fini(&detail);
    throw UnzipError("cannot open archive " + zipFile + ": " + text);
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  CheckDeclaredSizes(archive.get(), count, zipFile, disPath, limits);
  std::set<fs::path> swept;  // folders cleared of leftovers of interrupted extractions
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive.get(), index, 0);
    if (!rawName) {
      throw UnzipError("archive " + zipFile + ": entry " + std::to_string(i) + " has no readable name: " +
                       zip_strerror(archive.get()));
    }
    std::string name = rawName;
    Log::Info(name);
    std::string p = disPath + "/" + name;
    if (!StaysInside(name)) {
      throw UnzipError("archive " + zipFile + ": entry \"" + name + "\" refused: it is absolute or leads outside " +
                       disPath);
    }
    if (IsSymbolicLink(archive.get(), index)) {
      throw UnzipError("archive " + zipFile + ": entry \"" + name + "\" refused: it is a symbolic link");
    }
    if (name.back() == '/') {
      std::error_code ec;
      if (!fs::is_directory(p)) fs::create_directory(p, ec);
      if (ec) throw UnzipError("archive " + zipFile + ": cannot create folder " + p + ": " + ec.message());
      continue;
    }
    fs::path folder = fs::path(p).parent_path();
    if (!fs::is_directory(folder)) {
      throw UnzipError("archive " + zipFile + ": entry \"" + name + "\": folder " + folder.string() +
                       " does not exist");
    }
    if (swept.insert(folder).second) RemoveLeftovers(folder);
    zip_stat_t stat;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry || zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      throw UnzipError("archive " + zipFile + ": cannot read entry \"" + name + "\": " + zip_strerror(archive.get()));
    }
    const uint64_t declared = stat.size;
    // The entry goes to a temporary file beside its target and replaces the
    // target only once it is whole and has passed its check, so that a bad
    // entry never spoils the copy already there.
    TemporaryFile temporary(p);
    if (!temporary) {
      throw UnzipError("archive " + zipFile + ": cannot write " + temporary.Path() + ": " + temporary.Error());
    }
    // Read one byte beyond what is left of the declared size, so that an
    // entry that inflates to more is caught before any of the excess is
    // written; libzip checks the CRC when the read reaches the end.
    auto sizeError = [&](const std::string& what) {
      return UnzipError("archive " + zipFile + ": entry \"" + name + "\" inflates to " + what + " the " +
                        std::to_string(declared) + " bytes it declares");
    };
    uint64_t written = 0;
    char buffer[1024];
    for (;;) {
      const uint64_t left = declared - written;
      zip_int64_t n = zip_fread(entry.get(), buffer, static_cast<zip_uint64_t>(std::min<uint64_t>(sizeof buffer, left + 1)));
      if (n < 0 && zip_error_code_zip(zip_file_get_error(entry.get())) == ZIP_ER_INCONS && left > 0) {
        throw sizeError(std::to_string(written) + " bytes, fewer than");
      }
      if (n < 0) {
        throw UnzipError("archive " + zipFile + ": cannot read entry \"" + name + "\": " +
                         zip_file_strerror(entry.get()));
      }
      if (static_cast<uint64_t>(n) > left) throw sizeError("more than");
      if (n == 0) {
        if (left > 0) throw sizeError(std::to_string(written) + " bytes, fewer than");
        break;
      }
      written += static_cast<uint64_t>(n);
      if (!temporary.Write(buffer, static_cast<size_t>(n))) {
        throw UnzipError("archive " + zipFile + ": cannot write " + temporary.Path() + ": " + temporary.Error());
      }
    }
    if (!temporary.Commit()) {
      throw UnzipError("archive " + zipFile + ": cannot write " + p + ": " + temporary.Error());
    }
  }
  archive.reset();

  if (fs::exists(zipFile)) {
    Log::Info("zipFile--->" + zipFile + "delete success!");
    std::error_code ec;
    fs::remove(zipFile, ec);
    if (ec) throw UnzipError("cannot delete archive " + zipFile + ": " + ec.message());
    Preferences::SetString("unzip_finish", "t");
    try {
      Preferences::Save();
    } catch (const std::exception& e) {
      // The archive is unpacked; nothing reads the flag, so a failed save
      // is only logged.
      Log::Error(std::string("unzip_finish not saved: ") + e.what());
    }
  }
}

bool UnZip::CheckInstall() { return false; }

std::string UnZip::unCompressRAR(const std::string& rarPatch, const std::string& rarName,
                                 const std::string& unRarPatch) {
  throw UnzipError("cannot extract " + rarPatch + rarName + " into " + unRarPatch +
                   ": no RAR tool is installed on this platform");
}

}  // namespace quandelle
