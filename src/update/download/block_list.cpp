/*
 * Works on the side files' text in memory only; nothing here opens a file. BlockListLayout decides
 * the ranges, and ResumeMismatch builds the same layout again to test a stored list against it.
 * ReadBlockList turns a list into pending blocks and a finished count, while BlockListText keeps
 * the text with an index of its flags, so that a finished block is found by its range and changed
 * by offset. ValidatorsText and ParseValidators write and read the record that ResumeMismatch
 * compares with the server's present answer.
 */
#include "update/download/block_list.h"

#include "platform/core/text.h"
#include "update/download/download_error.h"

namespace quandelle {

// The last piece is added even when empty, and "\r\n" counts as two breaks: "a\r\nb\n" gives "a",
// "", "b", "". Callers therefore have to pass over empty lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(current);
  return lines;
}

std::string BlockListLayout(int64_t length) {
  std::string text;
  // A length of 0 comes out as "0,-1,0", a line that ReadBlockList refuses, so an empty file
  // cannot go through the block list.
  if (length < kBlockSize) {
    text = "0," + std::to_string(length - 1) + ",0\n";
    return text;
  }
  int64_t q = length / kBlockSize;
  int64_t r = length % kBlockSize;
  // A remainder adds one shorter block. For 600000 bytes q is 2 and r is 75712, so n is 3: 0 to
  // 262144, 262144 to 524288, and 524288 to 599999. An exact multiple adds none: 262144 bytes give
  // the single block 0 to 262143.
  int64_t n = r > 0 ? q + 1 : q;
  text.reserve(static_cast<size_t>(n) * 24);
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = i * kBlockSize;
    int64_t end = i == n - 1 ? length - 1 : (i + 1) * kBlockSize;
    text += std::to_string(start) + "," + std::to_string(end) + ",0\n";
  }
  return text;
}

// The flag is not looked at. Without a second comma the rest of the line is taken as the end; on
// false, start may already have been set.
bool ParseBlockLine(const std::string& line, int64_t& start, int64_t& end) {
  size_t first = line.find(',');
  if (first == std::string::npos) return false;
  size_t second = line.find(',', first + 1);
  std::string_view text(line);
  std::string_view endText =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return ParseDecimal(Trim(line.substr(0, first)), start) && ParseDecimal(Trim(std::string(endText)), end);
}

BlockListState ReadBlockList(const std::string& text, int64_t length, const std::string& source) {
  BlockListState state;
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || (line.back() != '0' && line.back() != '1')) continue;
    int64_t start = 0;
    int64_t end = 0;
    if (!ParseBlockLine(line, start, end) || end < start || start < 0 || end >= length) {
      throw DownloadError("unreadable line \"" + line + "\" in block list " + source);
    }
    if (line.back() == '1') {
      // Ends are inclusive, hence the + 1. With the shared bytes counted twice, the sum can exceed
      // the file: the three finished blocks of a 600000-byte file give 600002.
      state.finished += end - start + 1;
    } else {
      state.pending.push_back(PendingBlock{start, end, line, end - start + 1});
    }
  }
  return state;
}

BlockListText::BlockListText(const std::string& raw) : text_(Trim(raw) + "\n") {
  // Trimming at the front shifts every offset, so the offsets filed below fit the file on disk
  // only when its text equals text_.
  exact_ = raw == text_;
  // Each line "start,end,flag", with space around it as the resume check
  // allows: the flag's offset, filed under "start,end,".
  size_t begin = 0;
  while (begin < text_.size()) {
    size_t end = text_.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text_.size();
    size_t first = begin;
    size_t flag = end;
    while (first < end && (text_[first] == ' ' || text_[first] == '\t')) ++first;
    while (flag > first && (text_[flag - 1] == ' ' || text_[flag - 1] == '\t')) --flag;
    // Here flag is one past the last character that is not blank. Two characters are needed so
    // that, after the step back, flag - 1 still lies in this line. For "0,262144,0" at offset 0,
    // flag goes from 10 to 9 and the key is "0,262144,".
    if (flag - first >= 2) {
      --flag;
      if (text_[flag - 1] == ',' && (text_[flag] == '0' || text_[flag] == '1')) {
        flagOffsets_[text_.substr(first, flag - first)].push_back(flag);
      }
    }
    begin = end + 1;
  }
}

// Only flags that were 0 are returned, so handing the result to Unmark undoes this call and leaves
// blocks finished earlier alone. An unknown range changes nothing and returns an empty list.
std::vector<size_t> BlockListText::MarkFinished(int64_t start, int64_t end) {
  std::vector<size_t> changed;
  auto it = flagOffsets_.find(std::to_string(start) + "," + std::to_string(end) + ",");
  if (it == flagOffsets_.end()) return changed;
  for (size_t offset : it->second) {
    if (text_[offset] == '0') {
      text_[offset] = '1';
      changed.push_back(offset);
    }
  }
  return changed;
}

std::vector<size_t> BlockListText::MarkAll() {
  std::vector<size_t> changed;
  // The map has no fixed order, so the offsets returned are not sorted.
  for (auto& [block, offsets] : flagOffsets_) {
    for (size_t offset : offsets) {
      if (text_[offset] == '0') {
        text_[offset] = '1';
        changed.push_back(offset);
      }
    }
  }
  return changed;
}

void BlockListText::Unmark(const std::vector<size_t>& offsets) {
  for (size_t offset : offsets) text_[offset] = '0';
}

std::string ValidatorsText(const Validators& v) {
  std::string text = "length=" + std::to_string(v.length) + "\n";
  if (!v.etag.empty()) text += "etag=" + v.etag + "\n";
  if (!v.lastModified.empty()) text += "last-modified=" + v.lastModified + "\n";
  if (!v.version.empty()) text += "version=" + v.version + "\n";
  return text;
}

bool ParseValidators(const std::string& text, Validators& v) {
  // Clearing first keeps old values out of the result, and leaves length at -1 when no line gives
  // it, which the final check turns into false.
  v = Validators{};
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    // Splitting at the first "=" keeps any later one in the value, as an ETag may contain it.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "length") {
      if (!ParseDecimal(value, v.length)) return false;
    } else if (key == "etag") {
      v.etag = value;
    } else if (key == "last-modified") {
      v.lastModified = value;
    } else if (key == "version") {
      v.version = value;
    }
  }
  return v.length >= 0;
}

std::string ResumeMismatch(const std::string& list, int64_t partialSize, bool hasRecord, const std::string& record,
                           const std::string& recordPath, const Validators& now) {
  // The block list must lay out a file of the announced length.
  std::vector<std::string> lines;
  for (const std::string& raw : SplitLines(list)) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line.size() < 2 || line[line.size() - 2] != ',' || (line.back() != '0' && line.back() != '1')) {
      return "its block list has the line \"" + line + "\", which is no block";
    }
    // Dropping the flag but keeping the comma makes finished and pending blocks compare equal to
    // the fresh layout; order and number of lines must match too.
    lines.push_back(line.substr(0, line.size() - 1));
  }
  std::vector<std::string> layout;
  for (const std::string& line : SplitLines(BlockListLayout(now.length)))
    if (!line.empty()) layout.push_back(line.substr(0, line.size() - 1));
  if (lines != layout) {
    return "its block list lays out another length than the " + std::to_string(now.length) +
           " bytes the server announces";
  }
  if (partialSize >= 0 && partialSize != now.length) {
    return "its partial file is " + std::to_string(partialSize) + " bytes, not " + std::to_string(now.length);
  }
  if (!hasRecord) {
    // Side files from before validators were kept: only a version tag that
    // must be compared makes them unusable.
    if (!now.version.empty()) return "the version its blocks belong to is not recorded";
    return "";
  }
  Validators was;
  if (!ParseValidators(record, was)) return "its record " + recordPath + " is unreadable";
  if (was.length != now.length) {
    return "it was " + std::to_string(was.length) + " bytes and is now " + std::to_string(now.length);
  }
  // A validator that either side lacks proves nothing and is passed over.
  if (!was.etag.empty() && !now.etag.empty() && was.etag != now.etag) {
    return "its ETag changed from " + was.etag + " to " + now.etag;
  }
  if (!was.lastModified.empty() && !now.lastModified.empty() && was.lastModified != now.lastModified) {
    return "it was modified (Last-Modified " + was.lastModified + ", now " + now.lastModified + ")";
  }
  // Unlike the ETag, a tag missing from the record counts as a change once the owner gives one.
  if (!now.version.empty() && was.version != now.version) {
    return "its version changed from " + (was.version.empty() ? std::string("none") : was.version) + " to " +
           now.version;
  }
  return "";
}

}  // namespace quandelle
