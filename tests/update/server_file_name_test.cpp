// The server's name of a file, and the check that keeps a name from outside
// a plain name inside its folder.
#include <gtest/gtest.h>

#include "update/content_names.h"
#include "update/download.h"

namespace quandelle {
namespace {

// An extended filename* wins over a plain filename in either order, and its percent escapes are
// turned into UTF-8: %E9 in iso-8859-1 becomes the bytes C3 A9. With the KOI8-R charset the plain
// filename is used instead. In an address the query goes before the last slash is looked for;
// otherwise "?token=a/b&x=1" would give "b&x=1".
TEST(ServerFileName, FromDispositionByItsGrammarOrFromTheAddress) {
  struct Case {
    std::string disposition, url, expected;
  } cases[] = {
      {"attachment; filename=\"book1.zip\"", "http://h/x/y", "book1.zip"},
      {"", "http://h/files/book1.pak3d", "book1.pak3d"},
      {"attachment; filename=\"book1.zip\"; size=1234", "http://h/x", "book1.zip"},
      {"attachment; size=12; filename=a.zip", "http://h/x", "a.zip"},
      {"attachment;filename=\"a \\\"b\\\" c.zip\"", "http://h/x", "a \"b\" c.zip"},
      {"attachment; filename=\"a;b.zip\"", "http://h/x", "a;b.zip"},
      {"INLINE; FILENAME=\"Up.zip\"", "http://h/x", "Up.zip"},
      {"attachment; filename*=UTF-8''%E4%B9%A6%201.zip", "http://h/x", "\xE4\xB9\xA6 1.zip"},
      {"attachment; filename*=utf-8''%E4%B9%A6.zip; filename=\"plain.zip\"", "http://h/x", "\xE4\xB9\xA6.zip"},
      {"attachment; filename=\"plain.zip\"; filename*=UTF-8'en'%E4%B9%A6.zip", "http://h/x", "\xE4\xB9\xA6.zip"},
      {"attachment; filename*=iso-8859-1'en'caf%E9.zip", "http://h/x", "caf\xC3\xA9.zip"},
      {"attachment; filename*=KOI8-R''%F4.zip; filename=\"plain.zip\"", "http://h/x", "plain.zip"},
      {"inline", "http://h/a/b.bin", "b.bin"},
      {"", "http://h/files/book1.pak3d?token=a/b&x=1", "book1.pak3d"},
      {"", "http://h/files/book1.pak3d#part", "book1.pak3d"},
      {"", "http://h/files/my%20book.zip", "my book.zip"},
      // Malformed values fall back to the address.
      {"attachment; filename=\"unterminated.zip", "http://h/x/good.zip", "good.zip"},
      {"attachment; filename=", "http://h/x/good.zip", "good.zip"},
      {"; filename=x.zip", "http://h/x/good.zip", "good.zip"},
  };
  // The trace names the header and the address, since the expected value alone does not tell which
  // case failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition + " | " + c.url);
    EXPECT_EQ(Download::ServerFileName(c.disposition, c.url), c.expected);
  }
}

TEST(PlainFileName, RefusesPathsAndClimbing) {
  for (std::string name : {"book1.zip", "a b.pak3d", ".hidden", "x-1_2"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsPlainFileName(name));
  }
  // Two dots in a row are refused anywhere, even in "x..y", though a single leading dot as in
  // ".hidden" passes. The last name is built with its length of 3, because a plain literal would
  // end at the zero byte and test only "a". CheckPlainFileName must throw for the same names that
  // IsPlainFileName refuses.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                           std::string("a/b"), std::string("/etc/passwd"), std::string("a\\b"),
                           std::string("x..y"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsPlainFileName(name));
    EXPECT_THROW(CheckPlainFileName(name, "test"), std::runtime_error);
  }
}

}  // namespace
}  // namespace quandelle
