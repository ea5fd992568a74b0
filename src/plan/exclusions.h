// SPDX-License-Identifier: Apache-2.0
// The administrators' exclusions: globs matched against a path relative to
// the logs directory. A file that matches is never compressed or deleted,
// whatever else the plan would do with it. Under the Windows rules "\" and
// "/" both separate folders, in patterns and paths, and case never counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tez::plan {

// One parsed glob. `*` is any run of characters within one folder name, `?`
// one character of a name, `[...]` one character of a set (`[!...]` or
// `[^...]` negated, `a-z` a range), `\` takes the next character as it is,
// and `**` as a whole path segment any number of folders: `**/x.log` is
// x.log at any depth, `legal-hold/**` the folder and everything below it.
class Glob {
 public:
  // Fails with a text naming the pattern and the fault: an unclosed or
  // empty set, a trailing "\", a "**" beside other characters in one
  // segment, an absolute pattern, a ".." segment (nothing outside the
  // logs directory can match) or one that names no file at all ("./").
  // The pattern is first read as meant: "./" and "/./" mean nothing, "//"
  // is one separator and a closing "/" is the folder and all below it, as
  // "folder/**". Under rules that take "\" as a separator there is no
  // escape character: "[*]" is a literal star.
  static Result<Glob> parse(std::string_view given, platform::NameRules rules = platform::nameRules());

  bool matches(std::string_view relativePath) const;
  // The pattern as it is matched ("/" between folders), and as given.
  const std::string& pattern() const { return pattern_; }
  const std::string& given() const { return given_; }

 private:
  // anyFolders is "**/" (nothing or whole folder names), selfOrBelow a
  // final "/**", everything the pattern "**" alone.
  enum class Kind { literal, anyChar, star, set, anyFolders, selfOrBelow, everything };
  struct Token {
    Kind kind = Kind::literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges = {};  // a set's ranges, ends included
  };
  bool setMatches(const Token& token, unsigned char c) const;
  bool sameChar(char a, char b) const;

  platform::NameRules rules_;
  std::string given_;
  std::string pattern_;
  std::vector<Token> tokens_;
};

class Exclusions {
 public:
  Exclusions() = default;
  // Every pattern parsed; the first that does not parse fails the whole list.
  static Result<Exclusions> parse(const std::vector<std::string>& patterns,
                                  platform::NameRules rules = platform::nameRules());

  bool empty() const { return globs_.empty(); }
  const std::vector<Glob>& globs() const { return globs_; }
  // The first pattern the path matches, or nothing.
  const Glob* match(std::string_view relativePath) const;

 private:
  std::vector<Glob> globs_;
};

}  // namespace tez::plan
