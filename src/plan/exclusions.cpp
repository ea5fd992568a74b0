// SPDX-License-Identifier: Apache-2.0
#include "plan/exclusions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace tez::plan {
namespace {

// The fault is the rest of the sentence, such as "is empty" or "ends with ...". The pattern is
// escaped so control characters in it do not reach the message raw.
Error patternError(std::string_view pattern, std::string_view fault) {
  return Error(fmt::format("ExcludePatterns: the pattern \"{}\" {}", escapeControl(pattern), fault));
}

// The segment of the pattern that starts at `at` (up to the next "/").
std::string_view segmentAt(std::string_view pattern, std::size_t at) {
  // With "a/b/c" and `at` 2 this gives "b"; the last segment runs to the end of the pattern.
  const std::size_t end = pattern.find('/', at);
  return pattern.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

bool isSeparator(char c, platform::NameRules rules) { return c == '/' || (rules.backslashSeparates && c == '\\'); }

// Folds ASCII letters only, whatever the locale; bytes of other characters are compared as they
// are.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The pattern as it is matched: its segments joined by "/", with the empty
// ones ("//") and "." dropped and a closing separator read as "/**". An
// escaped character and a whole [...] set stay in their segment as given.
Result<std::string> canonicalPattern(std::string_view pattern, platform::NameRules rules) {
  if (pattern.empty()) return fail(patternError(pattern, "is empty"));
  // A drive letter is refused even without a separator after it, as in "C:logs". Only the colon in
  // second place is tested, and only under rules where "\" separates.
  const bool driveLetter = rules.backslashSeparates && pattern.size() >= 2 && pattern[1] == ':';
  if (isSeparator(pattern.front(), rules) || driveLetter) {
    return fail(patternError(pattern, "is absolute; patterns are relative to LogsDir"));
  }
  // Starts with one empty segment, so segments.back() is valid from the first character on.
  std::vector<std::string> segments(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Tested before the escape, so where "\" separates, it never reaches the branch below.
    if (isSeparator(c, rules)) {
      segments.emplace_back();
    } else if (c == '\\' && i + 1 < pattern.size()) {
      // Both characters are copied together, so an escaped "[" does not open a set here. A lone
      // "\" at the end falls to the last branch and is refused by Glob::parse.
      segments.back() += pattern.substr(i, 2);
      ++i;
    } else if (c == '[') {
      // Up to the closing "]" (a "]" first in the set is a member); an
      // unclosed one is refused when the tokens are read.
      std::size_t k = i + 1;
      if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^')) ++k;
      const std::size_t first = k;
      while (k < pattern.size() && (pattern[k] != ']' || k == first)) {
        if (pattern[k] == '\\' && !rules.backslashSeparates) ++k;
        ++k;
      }
      // An unclosed set leaves k at or past the end, so the end is clamped to the pattern's size.
      // For "[a/b]" at i = 0, k stops at 4, end is 5 and i becomes 4; the loop's own step then
      // moves past the set.
      const std::size_t end = std::min(k + 1, pattern.size());
      segments.back() += pattern.substr(i, end - i);
      i = end - 1;
    } else {
      segments.back() += c;
    }
  }
  const bool closingSeparator = segments.back().empty();
  std::erase_if(segments, [](const std::string& segment) { return segment.empty() || segment == "."; });
  if (segments.empty()) return fail(patternError(pattern, "names no file below LogsDir"));
  if (closingSeparator && segments.back() != "**") segments.emplace_back("**");
  std::string joined;
  for (const std::string& segment : segments) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

}  // namespace

// Works on the canonical pattern in one pass from left to right, turning it into tokens for
// matches(). Whole-segment rules are checked where a segment starts, before its characters are
// read one by one.
Result<Glob> Glob::parse(std::string_view given, platform::NameRules rules) {
  auto canonical = canonicalPattern(given, rules);
  if (!canonical) return fail(canonical.error());
  Glob glob;
  glob.rules_ = rules;
  glob.given_ = std::string(given);
  glob.pattern_ = std::move(*canonical);
  const std::string_view pattern = glob.pattern_;
  // A fault is told with the pattern as the administrator wrote it.
  const auto refuse = [given](std::string_view fault) { return fail(patternError(given, fault)); };
  std::vector<Token>& tokens = glob.tokens_;
  const auto literal = [&tokens](char c) { tokens.push_back({.kind = Kind::literal, .literal = c}); };

  std::size_t i = 0;
  while (i < pattern.size()) {
    const bool segmentStart = i == 0 || pattern[i - 1] == '/';
    if (segmentStart) {
      const std::string_view segment = segmentAt(pattern, i);
      if (segment == "..") return refuse("holds \"..\"; nothing outside LogsDir can match");
      if (segment == "**") {
        const bool last = i + 2 == pattern.size();
        if (i == 0 && last) {
          tokens.push_back({.kind = Kind::everything});
        } else if (last) {
          tokens.pop_back();  // the "/" before it: "x/**" is x itself too
          tokens.push_back({.kind = Kind::selfOrBelow});
        } else {
          tokens.push_back({.kind = Kind::anyFolders});
        }
        i += last ? 2 : 3;
        continue;
      }
      if (segment.find("**") != std::string_view::npos) {
        return refuse("has \"**\" beside other characters; it must be a whole segment");
      }
    }
    const char c = pattern[i];
    if (c == '\\' && !rules.backslashSeparates) {
      if (i + 1 == pattern.size()) return refuse("ends with a lone \"\\\"");
      literal(pattern[i + 1]);
      i += 2;
    } else if (c == '*') {
      tokens.push_back({.kind = Kind::star});
      ++i;
    } else if (c == '?') {
      tokens.push_back({.kind = Kind::anyChar});
      ++i;
    } else if (c == '[') {
      Token set{.kind = Kind::set};
      std::size_t k = i + 1;
      if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^')) {
        set.negated = true;
        ++k;
      }
      // A "]" in first place is a member, so "[]a]" holds "]" and "a".
      const std::size_t first = k;
      for (; k < pattern.size() && (pattern[k] != ']' || k == first); ++k) {
        if (pattern[k] == '/') return refuse("has a \"/\" inside a [...] set");
        unsigned char low = static_cast<unsigned char>(pattern[k]);
        if (pattern[k] == '\\' && rules.backslashSeparates) {
          return refuse("has a \"\\\" inside a [...] set");
        }
        if (pattern[k] == '\\' && k + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++k]);
        unsigned char high = low;
        // A "-" just before the closing "]" is an ordinary member: "[a-]" holds "a" and "-".
        // Otherwise the range's end is consumed here as well, so "[a-z]" yields the one pair (a,
        // z).
        if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
          high = static_cast<unsigned char>(pattern[k + 2]);
          k += 2;
          if (high < low) return refuse("has a [...] range whose ends are reversed");
        }
        // A single character is stored as a range with equal ends.
        set.ranges.emplace_back(low, high);
      }
      // "[]" and "[!]" are refused here too, since their only "]" was taken as a member.
      if (k >= pattern.size()) return refuse("has a \"[\" that is never closed");
      tokens.push_back(std::move(set));
      i = k + 1;
    } else {
      literal(c);
      ++i;
    }
  }
  return glob;
}

bool Glob::setMatches(const Token& token, unsigned char c) const {
  const auto holds = [&token](unsigned char x) {
    return std::ranges::any_of(token.ranges, [x](const auto& r) { return x >= r.first && x <= r.second; });
  };
  bool inSet = holds(c);
  // A range may hold only one case of a letter, so both are tried: "q" is not in "[A-Z]", but "Q"
  // is. Negation comes after this, so "[!A-Z]" refuses "q" as well when case is ignored.
  if (!inSet && rules_.ignoreCase && std::isalpha(c) != 0) {
    inSet = holds(static_cast<unsigned char>(std::tolower(c))) || holds(static_cast<unsigned char>(std::toupper(c)));
  }
  return inSet != token.negated;
}

bool Glob::sameChar(char a, char b) const { return rules_.ignoreCase ? foldCase(a) == foldCase(b) : a == b; }

bool Glob::matches(std::string_view relativePath) const {
  // The path with "/" as its one separator.
  std::string separated;
  // The converted copy is declared outside this block because the view used for the matching below
  // points into it.
  if (rules_.backslashSeparates && relativePath.find('\\') != std::string_view::npos) {
    separated = std::string(relativePath);
    std::ranges::replace(separated, '\\', '/');
    relativePath = separated;
  }
  const std::string_view path = relativePath;
  const std::size_t n = path.size();
  // One column more than the path has characters, since s may stand at its end. Three tokens and a
  // path of 5 characters give 4 * 6 = 24 states.
  const std::size_t width = n + 1;
  // memo[t * width + s]: 0 unknown, 1 no, 2 yes. Each state is decided
  // once, so a pattern of many stars stays linear in states.
  std::vector<signed char> memo((tokens_.size() + 1) * width, 0);
  const auto match = [&](auto& self, std::size_t t, std::size_t s) -> bool {
    // The reference stays good through the recursion because memo is never resized. Each recursive
    // call moves on to token t + 1, so a state is not entered again while it is being decided.
    signed char& known = memo[t * width + s];
    if (known != 0) return known == 2;
    bool result = false;
    if (t == tokens_.size()) {
      // The pattern must use up the whole path: "*.log" does not match "app.log.1".
      result = s == n;
    } else {
      const Token& token = tokens_[t];
      switch (token.kind) {
        case Kind::literal:
          result = s < n && sameChar(path[s], token.literal) && self(self, t + 1, s + 1);
          break;
        case Kind::anyChar:
          result = s < n && path[s] != '/' && self(self, t + 1, s + 1);
          break;
        case Kind::set:
          // The "/" test also matters for sets, as a range such as "[+-9]" spans that character.
          result = s < n && path[s] != '/' && setMatches(token, static_cast<unsigned char>(path[s])) &&
                   self(self, t + 1, s + 1);
          break;
        case Kind::star:
          // Tries the shortest run first, including an empty one, and k = n lets a star end the
          // path. The rest is tried before the break, so a star may stop right at a "/" but not
          // cross it. For "*.log" on "app.log" the match comes at k = 3.
          for (std::size_t k = s; k <= n && !result; ++k) {
            result = self(self, t + 1, k);
            if (k < n && path[k] == '/') break;
          }
          break;
        case Kind::anyFolders:
          // Nothing, or whole folder names each ended by "/".
          result = self(self, t + 1, s);
          for (std::size_t k = s; k < n && !result; ++k) {
            if (path[k] == '/' && k > s) result = self(self, t + 1, k + 1);
          }
          break;
        case Kind::selfOrBelow:
          // After "legal-hold" this accepts the end of the path or a "/", so "legal-hold/a.log"
          // matches but "legal-hold2" does not.
          result = s == n || path[s] == '/';
          break;
        case Kind::everything:
          result = true;
          break;
      }
    }
    known = result ? 2 : 1;
    return result;
  };
  return match(match, 0, 0);
}

// The order of the list is kept, which decides the glob that match() reports when several fit.
Result<Exclusions> Exclusions::parse(const std::vector<std::string>& patterns, platform::NameRules rules) {
  Exclusions exclusions;
  for (const std::string& pattern : patterns) {
    auto glob = Glob::parse(pattern, rules);
    if (!glob) return fail(glob.error());
    exclusions.globs_.push_back(std::move(*glob));
  }
  return exclusions;
}

// The pointer refers into globs_, so it is good only while this object lives and is not changed.
const Glob* Exclusions::match(std::string_view relativePath) const {
  const auto it = std::ranges::find_if(globs_, [&](const Glob& glob) { return glob.matches(relativePath); });
  return it == globs_.end() ? nullptr : &*it;
}

}  // namespace tez::plan
