// SPDX-License-Identifier: Apache-2.0
#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "platform/system.h"

namespace tez {
namespace {

// A sequence is removed from its escape and bracket through the next "m", whatever lies between.
// In "\033[1Aup more" that "m" is the first letter of "more", so "up" goes too and only "ore" is
// left.
TEST(StripAnsi, RemovesColourSequencesAndKeepsLoneEscapes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"coloured word", "\033[31mred\033[0m", "red"},
      {"non-m sequence runs to the next m", "\033[1Aup more", "ore"},
      {"lone escape at the end stays", "text\033", "text\033"},
      {"escape without bracket stays", "a\033xb", "a\033xb"},
      {"plain text unchanged", "plain", "plain"},
      {"compound codes", "\033[1m\033[38;5;208mwarn\033[0m!", "warn!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripANSI(c.input), c.expected);
  }
}

// Valid UTF-8 passes through unless it encodes a control character; bytes that form no valid
// sequence are escaped one at a time, so a truncated "\xe2\x9c" gives two escapes. Backslashes are
// not doubled, so the result is for display and cannot be turned back: a newline and a typed
// backslash followed by "n" look alike.
TEST(EscapeControl, NamesCannotSplitLinesOrSendCodes) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because one case holds a NUL and passes its length
    // of 3 explicitly.
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain name unchanged", "app-2026.log", "app-2026.log"},
      {"newline, return and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"escape sequence", "ctrl\033[31mred.log", "ctrl\\x1b[31mred.log"},
      {"title and clear-screen codes", "\033]0;pwned\a\033[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 control in UTF-8 (CSI)", "a\xc2\x9b" "31m", "a\\u009b31m"},
      {"printable UTF-8 kept", "caf\xc3\xa9 \xe2\x9c\x94 \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x9c\x94 \xf0\x9f\x93\xa6"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"stray byte", "latin\xe9.log", "latin\\xe9.log"},
      {"raw C1 byte", "a\x9b" "31m", "a\\x9b31m"},
      {"truncated sequence at the end", "a\xe2\x9c", "a\\xe2\\x9c"},
      {"overlong encoding", "\xc0\xaf", "\\xc0\\xaf"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"backslash kept", "a\\b", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeControl(c.input), c.expected);
  }
}

// The number of pieces is the number of newlines plus one, so a trailing newline yields a final
// empty piece and empty input yields one.
TEST(SplitLines, KeepsEmptyPieces) {
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(splitLines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(ErrorValue, WrapKeepsCauseAndErrno) {
  const Error cause = Error::fromErrno("/x/y", ENOENT);
  // The cause's words are the platform's ("No such file or directory" on
  // Linux, the system's own text on Windows).
  const std::string missing = platform::errorText(ENOENT);
  // The name is escaped in the text, so a newline in it cannot break the message in two.
  EXPECT_EQ(Error::fromErrno("/x/a\nb", ENOENT).text(), "/x/a\\nb: " + missing);
  const Error wrapped = Error::wrap("failed to open source file: ", cause);
  EXPECT_EQ(wrapped.text(), "failed to open source file: /x/y: " + missing);
  // Stops the test here on null, since the next line dereferences the cause.
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), cause.text());
  EXPECT_EQ(wrapped.sysErrno(), ENOENT);
}

// An error about a file keeps the file's name, as given, through every
// wrap; an error number alone names none.
TEST(ErrorValue, KeepsTheNameOfItsFile) {
  // The newline shows that path() returns the raw name, unlike text(), which escapes it.
  const std::string name = "/x/a\nb.log";
  struct Case {
    const char* name;
    Error error;
    std::string_view path;
  };
  const Case cases[] = {
      {"from errno", Error::fromErrno(name, EACCES), name},
      {"open refused", Error::fromOpenRefusal(name, ELOOP), name},
      {"wrapped twice", Error::wrap("a: ", Error::wrap("b: ", Error::fromErrno(name, EIO))), name},
      {"text about it", Error::about(name, "file changed since the scan"), name},
      {"errno alone", Error::errnoOnly(EACCES), ""},
      {"plain text", Error("gzip: member 2 is damaged or cut short"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.path(), c.path);
  }
  EXPECT_EQ(Error::about(name, "file changed since the scan").text(), "file changed since the scan");
  EXPECT_EQ(Error::errnoOnly(EACCES).text(), platform::errorText(EACCES));
  EXPECT_EQ(Error::errnoOnly(EACCES).sysErrno(), EACCES);
}

// "" names no file, so it cannot be given where a file must be named.
static_assert(!std::is_convertible_v<const char (&)[1], ShownPath>);
// The array size counts the terminator, so [6] is a five-character literal and [1] can only be "".
static_assert(std::is_convertible_v<const char (&)[6], ShownPath>);
// Whether a runtime string is empty is not part of its type, so these conversions stay open.
static_assert(std::is_convertible_v<const std::string&, ShownPath>);
static_assert(std::is_convertible_v<std::string_view, ShownPath>);

}  // namespace
}  // namespace tez
