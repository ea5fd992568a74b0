// The administrators' exclusions: globs matched against a path relative to
// the logs directory ("/" between folders). A file that matches is never
// compressed or deleted, whatever else the plan would do with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tez::run {

// One parsed glob. `*` is any run of characters within one folder name, `?`
// one character of a name, `[...]` one character of a set (`[!...]` or
// `[^...]` negated, `a-z` a range), `\` takes the next character as it is,
// and `**` as a whole path segment any number of folders: `**/x.log` is
// x.log at any depth, `legal-hold/**` the folder and everything below it.
class Glob {
 public:
  // Fails with a text naming the pattern and the fault: an unclosed or
  // empty set, a trailing "\", a "**" beside other characters in one
  // segment, an absolute pattern, or a ".." segment (nothing outside the
  // logs directory can match).
  static Result<Glob> parse(std::string_view pattern);

  bool matches(std::string_view relativePath) const;
  const std::string& pattern() const { return pattern_; }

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

  std::string pattern_;
  std::vector<Token> tokens_;
};

class Exclusions {
 public:
  Exclusions() = default;
  // Every pattern parsed; the first that does not parse fails the whole list.
  static Result<Exclusions> parse(const std::vector<std::string>& patterns);

  bool empty() const { return globs_.empty(); }
  // The first pattern the path matches, or nothing.
  const Glob* match(std::string_view relativePath) const;

 private:
  std::vector<Glob> globs_;
};

// The path below the logs directory ("a/b.log" for "<logsDir>/a/b.log");
// the path itself when it does not start with the logs directory.
std::string relativeToLogsDir(std::string_view logsDir, std::string_view path);

}  // namespace tez::run
