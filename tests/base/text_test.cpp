#include "base/text.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace tez {
namespace {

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

TEST(SplitLines, KeepsEmptyPieces) {
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(splitLines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(ErrorValue, WrapKeepsCauseAndErrno) {
  const Error cause = Error::fromErrno("/x/y", ENOENT);
  const Error wrapped = Error::wrap("failed to open source file: ", cause);
  EXPECT_EQ(wrapped.text(), "failed to open source file: /x/y: No such file or directory");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), cause.text());
  EXPECT_EQ(wrapped.sysErrno(), ENOENT);
}

}  // namespace
}  // namespace tez
