/*
 * Finds a name for a download in the Content-Disposition value or, when that gives none, in the
 * last path segment of the URL. The header is scanned once from left to right, and a syntax error
 * anywhere discards the whole value, even a file name already read. Both sources share the same
 * percent-decoding.
 */
#include "update/download/server_file_name.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/core/text.h"

namespace quandelle {
namespace {

bool IsTokenChar(char c) {
  // strchr also matches the terminating NUL, hence the test before it. With * ' and % in the set,
  // filename* and an unquoted UTF-8''a%20b each read as one token.
  return c != '\0' && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding; false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must be there: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, an "A".
    if (i + 2 >= in.size()) return false;
    int high = HexValue(in[i + 1]);
    int low = HexValue(in[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Each byte from 0x80 up becomes two: 0xE9 turns into 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The value of an ext-value (charset'language'pct-encoded); false when it is
// malformed or in a charset other than UTF-8 and ISO-8859-1.
bool DecodeExtValue(const std::string& value, std::string& out) {
  size_t first = value.find('\'');
  if (first == std::string::npos) return false;
  size_t second = value.find('\'', first + 1);
  if (second == std::string::npos) return false;
  std::string charset = Lower(value.substr(0, first));
  std::string decoded;
  // The language between the two quotes is skipped.
  if (!PercentDecode(std::string_view(value).substr(second + 1), decoded)) return false;
  if (charset == "utf-8") {
    out = decoded;
    return true;
  }
  if (charset == "iso-8859-1") {
    out = Latin1ToUtf8(decoded);
    return true;
  }
  return false;
}

// disposition = type *( OWS ";" OWS name OWS "=" OWS ( token / quoted-string ) )
// The file name it gives (filename* before filename); false when the value
// is malformed or names no file.
bool DispositionFileName(const std::string& value, std::string& name) {
  // The cursor that both lambdas advance; token() returns an empty string, without moving it, when
  // no token starts there.
  size_t i = 0;
  const size_t n = value.size();
  auto skipSpace = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&] {
    size_t begin = i;
    while (i < n && IsTokenChar(value[i])) ++i;
    return value.substr(begin, i - begin);
  };
  skipSpace();
  if (token().empty()) return false;
  bool hasPlain = false;
  bool hasExt = false;
  std::string plain;
  std::string ext;
  for (;;) {
    skipSpace();
    if (i == n) break;
    if (value[i] != ';') return false;
    ++i;
    skipSpace();
    if (i == n) break;  // a trailing ";" is tolerated
    std::string parameter = Lower(token());
    if (parameter.empty()) return false;
    skipSpace();
    if (i == n || value[i] != '=') return false;
    ++i;
    skipSpace();
    std::string text;
    if (i < n && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally, so an escaped quote does not end the
        // string.
        if (c == '\\' && i < n) c = value[i++];
        text += c;
      }
      if (!closed) return false;
    } else {
      text = token();
      if (text.empty()) return false;
    }
    // The first filename wins; later ones are parsed but ignored.
    if (parameter == "filename" && !hasPlain) {
      hasPlain = true;
      plain = text;
    } else if (parameter == "filename*" && !hasExt) {
      // A value that fails to decode leaves hasExt false, so a later filename* or the plain name
      // can still serve.
      hasExt = DecodeExtValue(text, ext);
    }
  }
  if (hasExt) {
    name = ext;
    return true;
  }
  if (hasPlain) {
    name = plain;
    return true;
  }
  return false;
}

}  // namespace

std::string ServerFileName(const std::string& contentDisposition, const std::string& url) {
  std::string name;
  if (DispositionFileName(contentDisposition, name)) return name;
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  // On a malformed escape the raw segment replaces whatever was decoded so far.
  if (!PercentDecode(segment, name)) name = segment;
  return name;
}

}  // namespace quandelle
