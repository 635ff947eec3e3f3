// The side files of a download as text, in pure functions: the block list
// N.cfg (one line "start,end,flag" per block, flag 1 once the block is in the
// partial file) and the record N.vfg of which file the blocks belong to
// (lines "key=value": its length, the server's ETag and Last-Modified, the
// owner's version tag). Here they are laid out, read, compared with the file
// a server announces, and updated in place; reading and writing the files
// is side_files.h's.
//
// Block layout for a file of L bytes and the block size P: one block when L
// is below P; else block i starts at i * P and ends at (i + 1) * P, the first
// byte of the next block (consecutive ranges overlap by one byte), the last
// at L - 1. Lengths and offsets are 64-bit throughout.
//
// Free functions and values, any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quandelle {

// Block size: every block but the last is this long (plus the one byte by
// which consecutive ranges overlap).
inline constexpr int32_t kBlockSize = 262144;

// `text` as a whole as a decimal number of type T (no sign, space or
// anything after it).
template <class T>
bool ParseDecimal(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The lines of `text`, split at every "\r" and every "\n".
std::vector<std::string> SplitLines(const std::string& text);

// The block list of a fresh download of `length` bytes (every flag 0).
std::string BlockListLayout(int64_t length);

// "start,end[,flag]" -> start and end (spaces around each number allowed).
bool ParseBlockLine(const std::string& line, int64_t& start, int64_t& end);

// A block of the list still to fetch, and its bytes not yet written.
struct PendingBlock {
  int64_t start = 0;
  int64_t end = 0;  // inclusive
  std::string line;
  int64_t left = 0;
};

// What a block list says of a file of `length` bytes: the blocks still to
// fetch, in the list's order, and the bytes of the finished ones (the
// overlapping bytes counted with each block).
struct BlockListState {
  std::vector<PendingBlock> pending;
  int64_t finished = 0;
};
// Lines that end in neither flag are passed over. Throws DownloadError
// "unreadable line "L" in block list <source>" for a block that is not
// inside the file.
BlockListState ReadBlockList(const std::string& text, int64_t length, const std::string& source);

// The block list as a download keeps it: the text trimmed, with one line
// feed at its end, and where each line's flag is, so that marking a block
// changes one byte and keeps the length and every other byte.
class BlockListText {
 public:
  BlockListText() = default;
  explicit BlockListText(const std::string& raw);

  const std::string& Text() const { return text_; }
  // Whether the text read was exactly this (else a file that holds it is
  // replaced whole before flags are written in place).
  bool Exact() const { return exact_; }
  // Sets the flag of every line that is exactly "start,end,0" to 1; returns
  // the offsets of the flags it changed.
  std::vector<size_t> MarkFinished(int64_t start, int64_t end);
  // Sets every flag to 1; the offsets changed.
  std::vector<size_t> MarkAll();
  // Sets the flags at `offsets` back to 0 (a write of them failed).
  void Unmark(const std::vector<size_t>& offsets);

 private:
  std::string text_;
  bool exact_ = false;
  // "start,end," -> offsets of the flags of the lines of that block.
  std::unordered_map<std::string, std::vector<size_t>> flagOffsets_;
};

// Which file the side files belong to (N.vfg).
struct Validators {
  int64_t length = -1;
  std::string etag;
  std::string lastModified;
  std::string version;
  bool operator==(const Validators&) const = default;
};
std::string ValidatorsText(const Validators& v);
// False when the text gives no length of 0 or more, or an unreadable one.
bool ParseValidators(const std::string& text, Validators& v);

// Why side files cannot be resumed for the file `now` describes; empty when
// they can. `list` is the block list's text, `partialSize` the partial
// file's length (-1 when it has none), `record` the text of the record and
// `recordPath` its name (hasRecord false when there is none: side files from
// before records were kept, usable unless a version tag must be compared).
std::string ResumeMismatch(const std::string& list, int64_t partialSize, bool hasRecord, const std::string& record,
                           const std::string& recordPath, const Validators& now);

}  // namespace quandelle
