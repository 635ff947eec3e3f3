#include "publish/site_swap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/core/log.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

std::runtime_error Failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

void Sync(const fs::path& p, bool folder) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  if (!fd || ::fsync(fd.Get()) != 0) throw Failure("cannot write " + p.string() + " to disk", errno);
}

// Every file and folder under `root`, and `root`, on disk.
void SyncTree(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    Sync(it->path(), it->is_directory());
  }
  if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
  Sync(root, true);
}

// Whether `other` is a fresh folder (`SITE.new-` and mkdtemp's six
// characters) or an old tree (`SITE.old-PID`) of the site `name`.
bool LeftByAPublish(const std::string& other, const std::string& name) {
  for (const char* kind : {".new-", ".old-"}) {
    const std::string prefix = name + kind;
    if (!other.starts_with(prefix)) continue;
    const std::string rest = other.substr(prefix.size());
    if (kind[1] == 'n') return rest.size() == 6;
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

void RemoveOldTree(const fs::path& old) {
  std::error_code ec;
  fs::remove_all(old, ec);
  if (ec) Log::Error("publish: the old site " + old.string() + " could not be deleted: " + ec.message());
}

}  // namespace

SiteFolder::SiteFolder(const fs::path& site) {
  std::error_code ec;
  // A site given by a link is published where the link leads.
  site_ = fs::exists(site, ec) ? fs::canonical(site, ec) : fs::absolute(site).lexically_normal();
  if (site_.filename().empty()) site_ = site_.parent_path();
  if (fs::exists(site_, ec) && !fs::is_directory(site_, ec)) {
    throw std::runtime_error(site_.string() + " is not a folder");
  }
  const fs::path parent = site_.parent_path();
  const std::string name = site_.filename().string();
  fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error("cannot create " + parent.string() + ": " + ec.message());

  const fs::path lock = parent / (name + ".lock");
  lock_ = UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock_) throw Failure("cannot open the publish lock " + lock.string(), errno);
  if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw std::runtime_error("another publish of " + site_.string() + " is under way");
    throw Failure("cannot lock " + lock.string(), errno);
  }
  // What a publish cut short (killed) left beside the site.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (LeftByAPublish(it->path().filename().string(), name)) {
      Log::Info("publish: deleting " + it->path().string() + ", left by a publish that was cut short");
      RemoveOldTree(it->path());
    }
  }
  std::string pattern = (parent / (name + ".new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw Failure("cannot create a folder beside " + site_.string(), errno);
  fresh_ = pattern;
  // mkdtemp's folder is its owner's alone; the site's folder keeps the
  // permissions it had, a new one is readable by all (a server running as
  // another user reads it).
  struct stat old {};
  const mode_t mode = ::stat(site_.c_str(), &old) == 0 ? old.st_mode & 07777 : 0755;
  if (::chmod(fresh_.c_str(), mode) != 0) throw Failure("cannot set the permissions of " + fresh_.string(), errno);
}

SiteFolder::~SiteFolder() {
  if (!placed_) RemoveOldTree(fresh_);
}

bool SiteFolder::PutInPlace() {
  SyncTree(fresh_);
  const fs::path parent = site_.parent_path();
  std::error_code ec;
  if (!fs::exists(site_, ec)) {
    if (::rename(fresh_.c_str(), site_.c_str()) != 0) throw Failure("cannot rename " + fresh_.string(), errno);
    placed_ = true;
    Sync(parent, true);
    return true;
  }
  if (::renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, site_.c_str(), RENAME_EXCHANGE) == 0) {
    placed_ = true;
    Sync(parent, true);
    RemoveOldTree(fresh_);  // the old tree now has the fresh folder's name
    return true;
  }
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    throw Failure("cannot exchange " + fresh_.string() + " with " + site_.string(), error);
  }
  // No exchange on this file system: two renames, SITE missing in between.
  Log::Error("publish: " + parent.string() + " cannot exchange two names at once (" + std::strerror(error) +
             "); the site is missing for a moment while it is replaced");
  const fs::path old = parent / (site_.filename().string() + ".old-" + std::to_string(::getpid()));
  if (::rename(site_.c_str(), old.c_str()) != 0) throw Failure("cannot rename " + site_.string(), errno);
  if (::rename(fresh_.c_str(), site_.c_str()) != 0) {
    const int again = errno;
    ::rename(old.c_str(), site_.c_str());
    throw Failure("cannot rename " + fresh_.string() + " to " + site_.string(), again);
  }
  placed_ = true;
  Sync(parent, true);
  RemoveOldTree(old);
  return false;
}

}  // namespace quandelle
