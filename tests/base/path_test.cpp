// SPDX-License-Identifier: Apache-2.0
#include "base/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8.h"

namespace tez {
namespace {

struct SplitCase {
  const char* path;
  const char* root;
  const char* base;
  const char* folder;
  const char* cleaned;
};
struct JoinCase {
  const char* dir;
  const char* name;
  const char* joined;
};

// Paths read differently on the two editions, so each has its own table
// and only that edition's table is built: on Linux "\" is an ordinary
// byte of a name, on Windows it separates like "/" and drives and shares
// are roots.
#ifdef _WIN32
const SplitCase kSplitCases[] = {
    {"C:\\logs\\app.log", "C:\\", "app.log", "C:\\logs", "C:\\logs\\app.log"},
    {"C:/logs/app.log", "C:/", "app.log", "C:/logs", "C:\\logs\\app.log"},
    {"C:\\app.log", "C:\\", "app.log", "C:\\", "C:\\app.log"},
    {"C:\\", "C:\\", "", "C:\\", "C:\\"},
    {"C:\\..\\x", "C:\\", "x", "C:\\..", "C:\\x"},
    // "C:" alone is the drive's current folder: relative, so ".." stays.
    {"C:app.log", "C:", "app.log", "C:", "C:app.log"},
    {"C:..\\x", "C:", "x", "C:..", "C:..\\x"},
    {"\\\\server\\share\\logs\\app.log", "\\\\server\\share\\", "app.log", "\\\\server\\share\\logs",
     "\\\\server\\share\\logs\\app.log"},
    {"\\\\server\\share\\app.log", "\\\\server\\share\\", "app.log", "\\\\server\\share\\",
     "\\\\server\\share\\app.log"},
    // ".." never climbs out of a share, nor splits its root.
    {"\\\\server\\share\\..\\x", "\\\\server\\share\\", "x", "\\\\server\\share\\..",
     "\\\\server\\share\\x"},
    {"//server/share", "//server/share", "", "//server/share", "\\\\server\\share\\"},
    {"\\logs\\app.log", "\\", "app.log", "\\logs", "\\logs\\app.log"},
    {"/var/log/app.log", "/", "app.log", "/var/log", "\\var\\log\\app.log"},
    {"a\\\\b/./c\\..\\d\\", "", "", "a\\\\b/./c\\..\\d", "a\\b\\d"},
    {"..\\x", "", "x", "..", "..\\x"},
    {"app.log", "", "app.log", "", "app.log"},
    {"", "", "", "", "."},
};
const JoinCase kJoinCases[] = {
    {"C:\\logs", "app.log", "C:\\logs\\app.log"},
    {"C:\\logs\\", "app.log", "C:\\logs\\app.log"},
    {"C:/logs/", "app.log", "C:/logs/app.log"},
    {"C:\\", "app.log", "C:\\app.log"},
    {"C:", "app.log", "C:app.log"},
    {"\\\\server\\share", "app.log", "\\\\server\\share\\app.log"},
    {"", "app.log", "app.log"},
};
#else
const SplitCase kSplitCases[] = {
    {"/var/log/app.log", "/", "app.log", "/var/log", "/var/log/app.log"},
    {"/app.log", "/", "app.log", "/", "/app.log"},
    {"/", "/", "", "/", "/"},
    {"app.log", "", "app.log", "", "app.log"},
    {"a//b/./c/../d/", "", "", "a//b/./c/../d", "a/b/d"},
    {"/../x", "/", "x", "/..", "/x"},
    {"../x", "", "x", "..", "../x"},
    {"", "", "", "", "."},
    // No drives and no backslash separators here: one name.
    {"C:\\logs\\app.log", "", "C:\\logs\\app.log", "", "C:\\logs\\app.log"},
};
const JoinCase kJoinCases[] = {
    {"/var/log", "app.log", "/var/log/app.log"},
    {"/var/log/", "app.log", "/var/log/app.log"},
    {"/", "app.log", "/app.log"},
    {"", "app.log", "app.log"},
    {"C:", "app.log", "C:/app.log"},
};
#endif

TEST(Path, SplitsAndCleansLexically) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path::rootOf(c.path), c.root);
    EXPECT_EQ(path::baseName(c.path), c.base);
    EXPECT_EQ(path::folderOf(c.path), c.folder);
    EXPECT_EQ(path::clean(c.path), c.cleaned);
  }
}

TEST(Path, JoinsWithOneSeparator) {
  for (const JoinCase& c : kJoinCases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(path::join(c.dir, c.name), c.joined);
  }
}

TEST(Path, FilesystemPathsCarryUtf8BothWays) {
  // Cyrillic, CJK and a character outside the basic plane (a surrogate
  // pair in UTF-16).
  const std::string name = "\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb-\xe6\x97\xa5\xe5\xbf\x97-\xf0\x9f\x93\xa6.log";
  const std::filesystem::path converted = path::toFilesystem(name);
  EXPECT_EQ(path::fromFilesystem(converted), name);
  EXPECT_EQ(path::fromFilesystem(converted.filename()), name) << "one element, not split or widened byte by byte";
  const std::u8string u8 = converted.u8string();
  EXPECT_EQ(std::string(u8.begin(), u8.end()), name);
#ifdef _WIN32
  // Windows names are UTF-16: bytes that are not UTF-8 cannot be kept and
  // become U+FFFD, as does an unpaired surrogate on the way back.
  EXPECT_EQ(path::fromFilesystem(path::toFilesystem("a\xff" "b")), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(path::fromFilesystem(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\xef\xbf\xbd" "b");
#else
  // Linux names are bytes: any byte passes unchanged.
  EXPECT_EQ(path::fromFilesystem(path::toFilesystem("a\xff" "b")), "a\xff" "b");
#endif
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
