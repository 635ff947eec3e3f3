// The content server's reading of a Range header (ContentServer::
// ChooseRange) on any header and file length. The input's first byte
// chooses the length: below 0x80 it is the length itself, from 0x80 on the
// next eight bytes are (little-endian), so that lengths near 2^32 and 2^64
// are reached too. The rest is the header's value.
//
// What must hold besides "no crash, no leak, no hang":
// - a part lies inside the file: first <= last < length, so an answer is
//   never longer than the file;
// - the answer is the one the documented table gives (docs/content-server.md,
//   computed here from the header apart from the server's code): no header
//   or another unit, the whole file; `a-b`, `a-`, `-n` clamped to the file,
//   several ranges as one part from the first byte asked to the last, ranges
//   starting at or past the end and `-0` dropped; a malformed byte range
//   (`5-3`, `abc`) or none left, 416. Numbers are read saturating at the
//   largest 64-bit value, a start past the end of any file.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "update/content_server.h"

using namespace quandelle;
using Range = ContentServer::ByteRange;

namespace {

std::string_view TrimBlanks(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A run of digits, saturating; false for anything else, empty included.
bool Number(std::string_view s, uint64_t& v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  v = 0;
  for (char c : s) {
    const unsigned d = unsigned(c - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return true;
}

// The documented answer to `header` for a file of `length` bytes.
Range Expected(std::string_view header, uint64_t length) {
  header = TrimBlanks(header);
  std::string unit(header.substr(0, 6));
  for (char& c : unit) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (unit != "bytes=") return {};
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  std::string_view list = header.substr(6);
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view spec = TrimBlanks(list.substr(0, comma));
    if (!spec.empty()) {
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return {Range::Kind::Unsatisfiable};
      const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
      uint64_t a = 0, b = 0;
      if (from.empty()) {  // -n: the last n bytes
        if (!Number(to, b)) return {Range::Kind::Unsatisfiable};
        if (b > 0 && length > 0) kept.emplace_back(length - std::min(b, length), length - 1);
      } else {
        if (!Number(from, a)) return {Range::Kind::Unsatisfiable};
        if (to.empty()) {
          b = UINT64_MAX;
        } else if (!Number(to, b) || b < a) {
          return {Range::Kind::Unsatisfiable};
        }
        if (a < length) kept.emplace_back(a, std::min(b, length - 1));
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (kept.empty()) return {Range::Kind::Unsatisfiable};
  Range part{Range::Kind::Part, kept[0].first, kept[0].second};
  for (auto [a, b] : kept) {
    part.first = std::min(part.first, a);
    part.last = std::max(part.last, b);
  }
  return part;
}

const char* KindName(Range::Kind kind) {
  return kind == Range::Kind::Whole ? "whole" : kind == Range::Kind::Part ? "part" : "416";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint64_t length = data[0];
  size_t at = 1;
  if (length >= 0x80) {
    if (size < 9) return 0;
    length = 0;
    for (int i = 0; i < 8; ++i) length |= uint64_t(data[1 + i]) << (8 * i);
    at = 9;
  }
  const std::string header(reinterpret_cast<const char*>(data) + at, size - at);
  const Range got = ContentServer::ChooseRange(header, length);
  if (got.kind == Range::Kind::Part)
    fuzz::Require(got.first <= got.last && got.last < length, "a part lies inside the file");
  const Range want = Expected(header, length);
  const bool same = got.kind == want.kind &&
                    (got.kind != Range::Kind::Part || (got.first == want.first && got.last == want.last));
  if (!same)
    std::fprintf(stderr, "length %llu: got %s %llu-%llu, documented %s %llu-%llu\n",
                 static_cast<unsigned long long>(length), KindName(got.kind),
                 static_cast<unsigned long long>(got.first), static_cast<unsigned long long>(got.last),
                 KindName(want.kind), static_cast<unsigned long long>(want.first),
                 static_cast<unsigned long long>(want.last));
  fuzz::Require(same, "the answer is the documented one");
  return 0;
}
