#include "update/download/side_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update/download/download_error.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

void WriteWholeFile(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw DownloadError("cannot write block list " + path + ": " + std::strerror(errno));
  const char* data = text.data();
  size_t left = text.size();
  int error = 0;
  while (left > 0) {
    ssize_t written = ::write(fd.Get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  int closed = fd.Close();
  if (error == 0) error = closed;
  if (error != 0) throw DownloadError("cannot write block list " + path + ": " + std::strerror(error));
}

}  // namespace

std::string ReadSideFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DownloadError("cannot read block list " + path);
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw DownloadError("cannot read block list " + path);
  return text.str();
}

void WriteSideFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  WriteWholeFile(temp, text);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) throw DownloadError("cannot replace block list " + path + ": " + ec.message());
}

void RemoveSideFiles(const std::string& filename) {
  std::error_code ec;
  for (const char* suffix : {".cfg", ".cfg.tmp", ".vfg"}) {
    fs::remove(filename + suffix, ec);
    if (ec) throw DownloadError("cannot delete " + filename + suffix + ": " + ec.message());
  }
}

// ---------------------------------------------------------------------------
// Block list file.

void BlockListFile::LoadLocked(const std::string& path) {
  std::string raw = ReadSideFile(path);
  path_ = path;
  list_ = BlockListText(raw);
  exact_ = list_.Exact();
  fd_.Reset();  // a list loaded anew may be another file than the one open
}

std::string BlockListFile::Load(const std::string& path) {
  std::lock_guard lock(mutex_);
  LoadLocked(path);
  return list_.Text();
}

void BlockListFile::Close() {
  std::lock_guard lock(mutex_);
  fd_.Reset();
  if (path_.empty()) return;
  ::unlink((path_ + ".tmp").c_str());  // left by a replacement cut short
}

void BlockListFile::WriteFlagsLocked(const std::vector<size_t>& changed) {
  // A list that is not byte for byte the one kept here (other line ends,
  // space around it) is replaced whole, once, through a spare copy that
  // takes its name atomically. After that only flags change, each written
  // in place as one byte: the list keeps its length and every other byte,
  // so at any moment (to a reader, or after a kill) it is whole, each flag
  // either as it was or as it is now, and a flag is set only once its
  // block is in the partial file.
  if (changed.empty() && exact_) return;  // the file already says so
  try {
    if (!exact_) {
      fd_.Reset();
      WriteSideFileAtomically(path_, list_.Text());
      exact_ = true;
      return;
    }
    if (!fd_) {
      fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
      if (!fd_) throw DownloadError("cannot write block list " + path_ + ": " + std::strerror(errno));
    }
    for (size_t offset : changed) {
      ssize_t written = 0;
      do {
        written = ::pwrite(fd_.Get(), "1", 1, static_cast<off_t>(offset));
      } while (written < 0 && errno == EINTR);
      if (written != 1) {
        int error = written < 0 ? errno : EIO;
        exact_ = false;  // some flags may be on the file: it is replaced whole next time
        throw DownloadError("cannot write block list " + path_ + ": " + std::strerror(error));
      }
    }
  } catch (...) {
    // The kept list says "0" again, as the file (replaced whole next time
    // if a flag reached it) does.
    list_.Unmark(changed);
    throw;
  }
}

void BlockListFile::MarkFinished(const std::string& path, const std::string& line) {
  std::lock_guard lock(mutex_);
  int64_t start = 0;
  int64_t end = 0;
  if (!ParseBlockLine(line, start, end)) throw DownloadError("unreadable block line \"" + line + "\"");
  if (path_ != path) LoadLocked(path);
  // Every line that is exactly "start,end,0" becomes "start,end,1".
  WriteFlagsLocked(list_.MarkFinished(start, end));
}

void BlockListFile::MarkAll(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (path_ != path) LoadLocked(path);
  WriteFlagsLocked(list_.MarkAll());
}

// ---------------------------------------------------------------------------
// Partial file.

void PartialFile::Create(const std::string& path, int64_t length) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw DownloadError("cannot create partial file " + path + ": " + std::strerror(errno));
  // The space is reserved at once (zeros that need no writing): a full disk
  // fails here rather than half way, and writing into reserved space is
  // cheaper than into a hole. Where the file system cannot reserve, the
  // file is only given its length.
  int sized = ::fallocate(fd.Get(), 0, 0, static_cast<off_t>(length));
  if (sized != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) sized = ::ftruncate(fd.Get(), static_cast<off_t>(length));
  int saved = errno;
  fd.Reset();
  if (sized != 0) {
    throw DownloadError("cannot size partial file " + path + " to " + std::to_string(length) +
                        " bytes: " + std::strerror(saved));
  }
}

void PartialFile::Open(const std::string& path, const std::string& owner) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) {
    throw DownloadError("partial file " + path + " of " + owner + " cannot be opened: " + std::strerror(errno));
  }
  std::lock_guard lock(mutex_);
  fd_ = std::move(fd);
}

void PartialFile::Close() {
  std::lock_guard lock(mutex_);
  fd_.Reset();
}

bool PartialFile::Write(int64_t offset, const char* data, size_t size, bool wait, const std::string& url) {
  // One write at a time: the file system serialises writes to one file
  // anyway, and waiting here sleeps where waiting in the kernel spins.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  if (!fd_) throw DownloadError("partial file of " + url + " is closed");
  while (size > 0) {
    ssize_t written = ::pwrite(fd_.Get(), data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw DownloadError("cannot write the partial file of " + url + " at offset " + std::to_string(offset) +
                          ": " + std::strerror(errno));
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

}  // namespace quandelle
