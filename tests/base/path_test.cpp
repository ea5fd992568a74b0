#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tez {
namespace {

TEST(Path, JoinsSplitsAndCleansLexically) {
  EXPECT_EQ(path::join("/var/log", "app.log"), "/var/log/app.log");
  EXPECT_EQ(path::join("/var/log/", "app.log"), "/var/log/app.log");
  EXPECT_EQ(path::join("", "app.log"), "app.log");
  EXPECT_EQ(path::join("/", "app.log"), "/app.log");

  struct Case {
    const char* path;
    const char* base;
    const char* folder;
    const char* cleaned;
  };
  const Case cases[] = {
      {"/var/log/app.log", "app.log", "/var/log", "/var/log/app.log"},
      {"/app.log", "app.log", "/", "/app.log"},
      {"app.log", "app.log", "", "app.log"},
      {"a//b/./c/../d/", "", "a//b/./c/../d", "a/b/d"},
      {"/../x", "x", "/..", "/x"},
      {"../x", "x", "..", "../x"},
      {"", "", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path::baseName(c.path), c.base);
    EXPECT_EQ(path::folderOf(c.path), c.folder);
    EXPECT_EQ(path::clean(c.path), c.cleaned);
  }
}

TEST(Utf8, DecodesStrictlyAndCountsColumns) {
  struct Case {
    const char* name;
    std::string text;
    char32_t value;
    std::size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"two bytes", "\xc3\xa9", U'\u00e9', 2, true},
      {"three bytes", "\xe2\x9c\x94", U'\u2714', 3, true},
      {"four bytes", "\xf0\x9f\x93\xa6", U'\U0001F4E6', 4, true},
      {"overlong", "\xc0\xaf", 0xC0, 1, false},
      {"surrogate", "\xed\xa0\x80", 0xED, 1, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0xF4, 1, false},
      {"cut short", "\xe2\x9c", 0xE2, 1, false},
      {"stray continuation", "\x80", 0x80, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8::CodePoint point = utf8::decode(c.text, 0);
    EXPECT_EQ(point.value, c.value);
    EXPECT_EQ(point.size, c.size);
    EXPECT_EQ(point.valid, c.valid);
  }
  EXPECT_EQ(utf8::columns("abc"), 3u);
  EXPECT_EQ(utf8::columns("caf\xc3\xa9 \xe2\x9c\x94"), 6u);
  EXPECT_EQ(utf8::columns("\xf0\x9f\x93\xa6 box"), 6u) << "a pictograph takes two columns";
  EXPECT_EQ(utf8::columns("\xff\xfe"), 2u) << "an invalid byte takes one";
}

}  // namespace
}  // namespace tez
