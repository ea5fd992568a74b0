// SPDX-License-Identifier: Apache-2.0
// The exclusion globs: what each form matches below the logs directory, and
// the patterns refused at start-up.
#include <gtest/gtest.h>

#include "plan/exclusions.h"

namespace tez::plan {
namespace {

constexpr platform::NameRules kPosixRules{};
constexpr platform::NameRules kWindowsRules{.backslashSeparates = true, .ignoreCase = true};

// Every case holds under both rule sets unless it is marked for one only:
// the Windows rules add "\" as a separator and ignore case.
enum class Under { both, posixOnly, windowsOnly };

// Runs `check` under each rule set the case holds for, traced by its name.
template <class Check>
void underEachRuleSet(Under under, const std::string& what, Check&& check) {
  for (const bool windows : {false, true}) {
    if (under == (windows ? Under::posixOnly : Under::windowsOnly)) continue;
    SCOPED_TRACE(what + (windows ? " (Windows rules)" : " (Linux rules)"));
    check(windows ? kWindowsRules : kPosixRules);
  }
}

TEST(Glob, MatchesPathsRelativeToTheLogsDirectory) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    Under under = Under::both;
  };
  const Case cases[] = {
      // A star stays within one folder name.
      {"*.log", "a.log", true},
      {"*.log", "app/a.log", false},
      {"app/*.log", "app/a.log", true},
      {"app/*", "app/sub/a.log", false},
      {"*", "", true},
      // A question mark is one character, never the separator.
      {"a?.log", "ab.log", true},
      {"a?.log", "a.log", false},
      {"a?b", "a/b", false},
      // Sets, ranges and their negation.
      {"app[0-9].log", "app7.log", true},
      {"app[0-9].log", "appx.log", false},
      {"app[!0-9].log", "appx.log", true},
      {"app[^0-9].log", "app3.log", false},
      {"[]x].log", "].log", true},
      {"[a-c]*", "beta", true},
      // "**" as a whole segment crosses folders.
      {"**/*.keep.log", "x.keep.log", true},
      {"**/*.keep.log", "a/b/c/x.keep.log", true},
      {"**/*.keep.log", "a/b/x.log", false},
      {"legal-hold/**", "legal-hold/a.log", true},
      {"legal-hold/**", "legal-hold/2024/b/c.gz", true},
      {"legal-hold/**", "legal-hold", true},
      {"legal-hold/**", "legal-holdings/a.log", false},
      {"legal-hold/**", "other/legal-hold/a.log", false},
      {"a/**/z.log", "a/z.log", true},
      {"a/**/z.log", "a/b/c/z.log", true},
      {"a/**/z.log", "ab/z.log", false},
      {"**", "any/thing/at/all", true},
      // An escaped character is itself; under the Windows rules "\" is a
      // separator and a set takes a special character literally.
      {"\\*.log", "*.log", true, Under::posixOnly},
      {"\\*.log", "a.log", false, Under::posixOnly},
      {"[*].log", "*.log", true},
      {"[*].log", "a.log", false},
      // Written as meant: "./" and "/./" mean nothing, "//" is one separator,
      // a closing "/" is the folder and all below it.
      {"./legal-hold/**", "legal-hold/old.gz", true},
      {"legal-hold/", "legal-hold/old.gz", true},
      {"legal-hold/", "legal-hold/2024/b/old.gz", true},
      {"legal-hold/", "legal-holdings/old.gz", false},
      {"legal-hold//**", "legal-hold/old.gz", true},
      {"legal-hold/./old.gz", "legal-hold/old.gz", true},
      {".//a/.//b.log", "a/b.log", true},
      {"legal-hold/**/", "legal-hold/x/old.gz", true},
      // Case counts on Linux, where names are bytes; not on Windows.
      {"*.LOG", "a.log", false, Under::posixOnly},
      {"*.LOG", "a.log", true, Under::windowsOnly},
      {"Legal-Hold/**", "legal-hold/x.log", true, Under::windowsOnly},
      {"app[A-C].log", "appb.log", true, Under::windowsOnly},
      {"app[a-c].log", "appB.log", true, Under::windowsOnly},
      {"app[!a-c].log", "appB.log", false, Under::windowsOnly},
      // Under the Windows rules either separator works in patterns and paths.
      {"legal-hold/**", "legal-hold\\x.log", true, Under::windowsOnly},
      {"legal-hold\\**", "legal-hold\\x.log", true, Under::windowsOnly},
      {"legal-hold\\**", "legal-hold/sub/x.log", true, Under::windowsOnly},
      {"sub\\*.log", "sub\\a.log", true, Under::windowsOnly},
      {"*.log", "sub\\a.log", false, Under::windowsOnly},
      {"legal-hold\\", "legal-hold\\a\\b.gz", true, Under::windowsOnly},
      {"a?b", "a\\b", false, Under::windowsOnly},
      // On Linux a backslash in a name is a plain character.
      {"*.log", "sub\\a.log", true, Under::posixOnly},
      // Many stars never take exponential time (the memo decides each state once).
      {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    underEachRuleSet(c.under, std::string(c.pattern) + " vs " + c.path, [&](platform::NameRules rules) {
      auto glob = Glob::parse(c.pattern, rules);
      ASSERT_TRUE(glob) << glob.error().text();
      EXPECT_EQ(glob->matches(c.path), c.matches);
    });
  }
}

TEST(Glob, ShowsEachPatternAsItIsMatched) {
  struct Case {
    const char* given;
    const char* matched;
    Under under = Under::both;
  };
  const Case cases[] = {
      {"./legal-hold/**", "legal-hold/**"},
      {"legal-hold/", "legal-hold/**"},
      {"legal-hold//old.gz", "legal-hold/old.gz"},
      {"a/./b/./*.log", "a/b/*.log"},
      {"**/*.keep.log", "**/*.keep.log"},
      {"legal-hold\\", "legal-hold/**", Under::windowsOnly},
      {".\\a\\b.log", "a/b.log", Under::windowsOnly},
      {"\\*.log", "\\*.log", Under::posixOnly},
  };
  for (const Case& c : cases) {
    underEachRuleSet(c.under, c.given, [&](platform::NameRules rules) {
      auto glob = Glob::parse(c.given, rules);
      ASSERT_TRUE(glob) << glob.error().text();
      EXPECT_EQ(glob->pattern(), c.matched);
      EXPECT_EQ(glob->given(), c.given);
    });
  }
}

TEST(Glob, RefusesPatternsThatCannotBeParsed) {
  struct Case {
    const char* pattern;
    const char* fault;
    Under under = Under::both;
  };
  const Case cases[] = {
      {"", "is empty"},
      {"/var/log/*.log", "is absolute"},
      {"app[0-9.log", "never closed"},
      {"a**/b", "whole segment"},
      {"x/**y", "whole segment"},
      {"../other/*", "\"..\""},
      {"[z-a].log", "reversed"},
      {"a[b/c]", "inside a [...] set"},
      {"a\\", "lone \"\\\"", Under::posixOnly},
      // Nothing below LogsDir is named, or a ".." hides behind a "./".
      {".", "names no file"},
      {"./", "names no file"},
      {".//./", "names no file"},
      {"./../x", "\"..\""},
      {"a//../x", "\"..\""},
      {"//x.log", "is absolute"},
      // Under the Windows rules a drive, a root and "\" in a set.
      {"C:\\logs\\*.log", "is absolute", Under::windowsOnly},
      {"c:x.log", "is absolute", Under::windowsOnly},
      {"\\x.log", "is absolute", Under::windowsOnly},
      {"..\\other\\*", "\"..\"", Under::windowsOnly},
      {"legal-hold\\**x", "whole segment", Under::windowsOnly},
      {"a[\\]b", "inside a [...] set", Under::windowsOnly},
  };
  for (const Case& c : cases) {
    underEachRuleSet(c.under, c.pattern, [&](platform::NameRules rules) {
      auto glob = Glob::parse(c.pattern, rules);
      ASSERT_FALSE(glob);
      EXPECT_NE(glob.error().text().find(c.fault), std::string::npos) << glob.error().text();
      EXPECT_NE(glob.error().text().find("ExcludePatterns"), std::string::npos) << glob.error().text();
      EXPECT_NE(glob.error().text().find(c.pattern), std::string::npos) << "the pattern as given is named";
    });
  }
}

TEST(Exclusions, GiveTheFirstMatchingPatternAndFailOnAnyBadOne) {
  auto rules = Exclusions::parse({"legal-hold/**", "**/*.keep.log"});
  ASSERT_TRUE(rules);
  ASSERT_NE(rules->match("a/b.keep.log"), nullptr);
  EXPECT_EQ(rules->match("a/b.keep.log")->pattern(), "**/*.keep.log");
  EXPECT_EQ(rules->match("legal-hold/x.keep.log")->pattern(), "legal-hold/**");
  EXPECT_EQ(rules->match("a/b.log"), nullptr);
  EXPECT_TRUE(Exclusions().empty());
  EXPECT_FALSE(Exclusions::parse({"ok/*", "bad["}));
}

}  // namespace
}  // namespace tez::plan
