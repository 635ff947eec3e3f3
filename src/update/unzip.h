// UnZip: unpacks a downloaded content archive (a zip file) into the data set
// folder, which holds one folder per book, and deletes the archive.
//
// Static operations; the update driver and the `unzip` and `update` commands
// call them on the main thread (unzipFile writes the "unzip_finish"
// preference, which is main-thread state).
#pragma once

#include <stdexcept>
#include <string>

namespace quandelle {

class UnzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UnZip {
 public:
  // Unpacks every entry of `zipFile` into `disPath` in central-directory
  // order, then deletes the archive and sets the preference "unzip_finish"
  // to "t". Each file entry is written to a temporary file in its folder and
  // replaces the file of its name only once it is whole and has passed its
  // CRC check. Entries that are absolute or climb out of `disPath`, and
  // symbolic-link entries, are refused; a file entry whose folder does not
  // exist yet fails. Throws UnzipError (entries written before the failure
  // stay, the failing entry's old file is untouched and its temporary file
  // removed; the archive is kept and the preference is not set).
  static void unzipFile(const std::string& zipFile, const std::string& disPath);

  // The desktop RAR tool is found through the Windows registry; on this
  // platform it never is: CheckInstall returns false and unCompressRAR
  // throws UnzipError. Nothing in the app calls them.
  static bool CheckInstall();
  static std::string unCompressRAR(const std::string& rarPatch, const std::string& rarName,
                                   const std::string& unRarPatch);
};

}  // namespace quandelle
