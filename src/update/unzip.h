// UnZip: unpacks a downloaded content archive (a zip file) into the data set
// folder, which holds one folder per book, and deletes the archive.
//
// Static operations; the update driver and the `unzip` and `update` commands
// call them on the main thread (unzipFile writes the "unzip_finish"
// preference, which is main-thread state).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quandelle {

class UnzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UnZip {
 public:
  // The most that the entries of one archive may declare in all, unpacked.
  // A book's content is a few hundred MiB at the most; an archive that
  // declares more is taken for a zip bomb.
  static constexpr uint64_t kMaxUnpackedBytes = uint64_t{4} << 30;

  struct Limits {
    uint64_t maxUnpackedBytes = kMaxUnpackedBytes;
  };

  // Unpacks every entry of `zipFile` into `disPath` in central-directory
  // order, then deletes the archive and sets the preference "unzip_finish"
  // to "t".
  //
  // Before anything is written, the sizes the entries declare are checked:
  // an archive that declares more than `limits.maxUnpackedBytes` in all, or
  // more than the disk of `disPath` has free, or an entry larger than a file
  // of this process may be (RLIMIT_FSIZE), is refused whole. Each file entry
  // is then written to a temporary file in its folder, never beyond the size
  // it declares, and replaces the file of its name only once it has reached
  // that size exactly and passed its CRC check. Entries that are absolute or
  // climb out of `disPath`, and symbolic-link entries, are refused; a file
  // entry whose folder does not exist yet fails. Throws UnzipError (entries
  // written before the failure stay, the failing entry's old file is
  // untouched and its temporary file removed; the archive is kept and the
  // preference is not set).
  static void unzipFile(const std::string& zipFile, const std::string& disPath);
  static void unzipFile(const std::string& zipFile, const std::string& disPath, const Limits& limits);

  // The desktop RAR tool is found through the Windows registry; on this
  // platform it never is: CheckInstall returns false and unCompressRAR
  // throws UnzipError. Nothing in the app calls them.
  static bool CheckInstall();
  static std::string unCompressRAR(const std::string& rarPatch, const std::string& rarName,
                                   const std::string& unRarPatch);
};

}  // namespace quandelle
