// Small helpers for the text of protocol headers, names and arguments. Any
// thread.
#pragma once

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

namespace quandelle {

// `s` without leading and trailing spaces, tabs and line ends.
inline std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

// `s` with ASCII letters in lower case.
inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The number `s` holds as a whole (decimal or hexadecimal, as strtod reads
// it; "inf" and "nan" too), or nothing when `s` is empty, holds more than
// the number, or is out of a double's range.
inline std::optional<double> WholeNumber(const std::string& s) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != s.size()) return std::nullopt;
  return v;
}

// `text` with every byte but the unreserved ones of an address (letters,
// digits, "-", ".", "_", "~") percent-encoded: a path segment or a form
// value as a server reads it back.
inline std::string PercentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace quandelle
