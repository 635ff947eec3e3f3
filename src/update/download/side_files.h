// The files of a download on disk: the partial file N.tfg (full length from
// its creation on, every byte at its final offset) and the block list N.cfg,
// made whole in a spare copy, N.cfg.tmp, that takes its name atomically;
// after that each finished block changes one byte of it in place, its flag,
// so the list is whole at every moment. Their text is block_list.h's.
//
// Each class has one lock and may be used from any thread; the free
// functions too. Failures throw DownloadError.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core/unique_fd.h"
#include "update/download/block_list.h"

namespace quandelle {

// The whole text of a side file; throws "cannot read block list PATH".
std::string ReadSideFile(const std::string& path);
// Writes `text` to PATH.tmp, which then takes the name `path`: a kill at any
// moment leaves either the old file or the new one.
void WriteSideFileAtomically(const std::string& path, const std::string& text);
// Deletes the block list, its spare copy and the record of `filename` (the
// target's path).
void RemoveSideFiles(const std::string& filename);

// The block list file of one download, kept in memory as it is on disk.
class BlockListFile {
 public:
  // Reads the list at `path` (again, when it is another file than the one
  // loaded) and returns its text as kept.
  std::string Load(const std::string& path);
  // Marks the block of the line `line` ("start,end,0") finished in the
  // list at `path`. Throws on a line that names no block.
  void MarkFinished(const std::string& path, const std::string& line);
  // Marks every block of the list at `path` finished in one update.
  void MarkAll(const std::string& path);
  // Closes the list (it stays) and deletes a spare copy left by a
  // replacement cut short.
  void Close();

 private:
  void LoadLocked(const std::string& path);
  // Writes the flags at `changed` (or, once, the whole list when the file
  // is not byte for byte the text kept); on failure the kept text says "0"
  // again at `changed`.
  void WriteFlagsLocked(const std::vector<size_t>& changed);

  std::mutex mutex_;  // the block list lock: each update of the list, and the members below
  std::string path_;  // the list loaded; empty until one is
  BlockListText list_;
  bool exact_ = false;  // the file holds exactly list_.Text()
  UniqueFd fd_;  // the list file, open for its flags; closed by Close and by loading anew
};

// The partial file of one download, open for writing, shared by its block
// threads: each write at its offset is one unit under the file's lock.
class PartialFile {
 public:
  // Creates `path` at `length` bytes, its space reserved where the file
  // system can (a full disk fails here rather than half way).
  static void Create(const std::string& path, int64_t length);
  // Opens the partial file for writing; `owner` names what it belongs to in
  // the message of a failure.
  void Open(const std::string& path, const std::string& owner);
  // Writes at `offset`; false, nothing written, when !wait and another
  // thread is writing. `url` names the download in a failure.
  bool Write(int64_t offset, const char* data, size_t size, bool wait, const std::string& url);
  void Close();

 private:
  std::mutex mutex_;  // the partial file's lock: each write, open and close
  UniqueFd fd_;
};

}  // namespace quandelle
