// Small helpers for the text of protocol headers and names. Any thread.
#pragma once

#include <cctype>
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

}  // namespace quandelle
