// SHA-256 of what was downloaded or is to be published, from the nettle
// crypto library (which the browser build links too), and the expected
// length and digest of a file as a manifest gives them.
//
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quandelle {

// What a file is expected to be: its length (-1: unknown) and its SHA-256
// as 64 lowercase hexadecimal digits (empty: unknown).
struct ExpectedContent {
  int64_t length = -1;
  std::string sha256;
};

// The SHA-256 of the file at `path` as 64 lowercase hexadecimal digits.
// Throws std::runtime_error naming the file when it cannot be read.
std::string Sha256OfFile(const std::string& path);
// The same of bytes in memory.
std::string Sha256Of(std::string_view bytes);
// `text` as a digest: 64 hexadecimal digits, returned in lowercase; empty
// when it is not one.
std::string NormalDigest(std::string_view text);

}  // namespace quandelle
