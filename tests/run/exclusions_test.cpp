// The exclusion globs: what each form matches below the logs directory, and
// the patterns refused at start-up.
#include <gtest/gtest.h>

#include "run/exclusions.h"

namespace tez::run {
namespace {

TEST(Glob, MatchesPathsRelativeToTheLogsDirectory) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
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
      // An escaped character is itself.
      {"\\*.log", "*.log", true},
      {"\\*.log", "a.log", false},
      // Case counts: names are bytes.
      {"*.LOG", "a.log", false},
      // Many stars never take exponential time (the memo decides each state once).
      {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
    // All patterns of this table are valid, so a parse error ends the test before the glob is
    // used.
    auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob) << glob.error().text();
    EXPECT_EQ(glob->matches(c.path), c.matches);
  }
}

TEST(Glob, RefusesPatternsThatCannotBeParsed) {
  struct Case {
    const char* pattern;
    const char* fault;
  };
  const Case cases[] = {
      {"", "is empty"},
      {"/var/log/*.log", "is absolute"},
      {"app[0-9.log", "never closed"},
      {"a\\", "lone \"\\\""},
      {"a**/b", "whole segment"},
      {"x/**y", "whole segment"},
      {"../other/*", "\"..\""},
      {"[z-a].log", "reversed"},
      {"a[b/c]", "inside a [...] set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto glob = Glob::parse(c.pattern);
    ASSERT_FALSE(glob);
    EXPECT_NE(glob.error().text().find(c.fault), std::string::npos) << glob.error().text();
    // Each refusal has to name the setting as well as the fault, because the text is what leads an
    // administrator to the line to correct.
    EXPECT_NE(glob.error().text().find("ExcludePatterns"), std::string::npos) << glob.error().text();
  }
}

TEST(Exclusions, GiveTheFirstMatchingPatternAndFailOnAnyBadOne) {
  auto rules = Exclusions::parse({"legal-hold/**", "**/*.keep.log"});
  ASSERT_TRUE(rules);
  // match() returns a null pointer when nothing matches, so this has to hold before the results
  // are dereferenced.
  ASSERT_NE(rules->match("a/b.keep.log"), nullptr);
  EXPECT_EQ(rules->match("a/b.keep.log")->pattern(), "**/*.keep.log");
  // This path fits both patterns. The one listed first is reported, so the order of the list
  // decides which reason is shown.
  EXPECT_EQ(rules->match("legal-hold/x.keep.log")->pattern(), "legal-hold/**");
  EXPECT_EQ(rules->match("a/b.log"), nullptr);
  EXPECT_TRUE(Exclusions().empty());
  EXPECT_FALSE(Exclusions::parse({"ok/*", "bad["}));
}

TEST(RelativeToLogsDir, StripsTheLogsDirectoryAndItsSeparator) {
  EXPECT_EQ(relativeToLogsDir("/srv/logs", "/srv/logs/a/b.log"), "a/b.log");
  // A separator at the end of the directory changes nothing in the result; it is not stripped
  // twice or left in front.
  EXPECT_EQ(relativeToLogsDir("/srv/logs/", "/srv/logs/a/b.log"), "a/b.log");
  // "/srv/logsx" only shares its first letters with "/srv/logs". The match must end at a
  // separator, and a path outside the directory comes back whole.
  EXPECT_EQ(relativeToLogsDir("/srv/logs", "/srv/logsx/b.log"), "/srv/logsx/b.log");
  // The root is its own separator, so just one character goes.
  EXPECT_EQ(relativeToLogsDir("/", "/a/b.log"), "a/b.log");
}

}  // namespace
}  // namespace tez::run
