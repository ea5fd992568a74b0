// SPDX-License-Identifier: Apache-2.0
#include "plan/rule_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/time_span.h"

namespace tez::plan {
namespace {

// Characters that make a pattern's text more than itself.
bool isLiteral(std::string_view text) { return text.find_first_of("*?[]\\") == std::string_view::npos; }

// The segments of a pattern in canonical form ("/" between them).
std::vector<std::string_view> segmentsOf(std::string_view pattern) {
  // An empty pattern still gives one empty segment, so the result is never empty and
  // `segments.back()` in `file` is always valid.
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pattern.find('/', start);
    segments.push_back(pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

// The extension of a name: what follows its last ".", empty without one.
std::string_view extensionOf(std::string_view name) {
  // "app.log.gz" gives "gz" and "app." gives an empty extension, which `match` does not look up.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// The glob's fault without the exclusion list's own heading.
std::string causeOf(const Error& error) {
  constexpr std::string_view kHeading = "ExcludePatterns: ";
  std::string_view text = error.text();
  if (text.starts_with(kHeading)) text.remove_prefix(kHeading.size());
  return std::string(text);
}

void appendMerged(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& from) {
  // Appended without ordering: `match` sorts the whole list once every bucket is in.
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

std::string RuleSet::key(std::string_view text) const {
  std::string folded(text);
  // Filing and lookup both go through this key, so the two sides agree. Only ASCII letters are
  // folded; other bytes must be equal as they stand.
  if (names_.ignoreCase) {
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

Result<RuleSet> RuleSet::compile(const std::vector<config::Rule>& rules, platform::NameRules names) {
  // A rule's position is kept in 16 bits, counted from 1 with 0 meaning no match, so 65535 is the
  // last that fits.
  if (rules.size() > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Error(fmt::format("Rules: {} rules; at most {} can be given", rules.size(),
                                  std::numeric_limits<std::uint16_t>::max())));
  }
  RuleSet set;
  set.names_ = names;
  set.ruleCount_ = rules.size();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].Match.empty()) return fail(Error(fmt::format("rule {}: no pattern to match", i + 1)));
    const std::string label = config::ruleLabel(i + 1, rules[i]);
    set.labels_.push_back(label);
    // The reference holds for the whole inner loop because `shown_` grows only when the next rule
    // starts.
    std::string& shown = set.shown_.emplace_back();
    for (const std::string& given : rules[i].Match) {
      auto glob = Glob::parse(given, names);
      if (!glob) return fail(Error::wrap(label + ": ", Error(causeOf(glob.error()))));
      if (!shown.empty()) shown += ", ";
      shown += glob->pattern();
      // The pattern is stored before it is filed, since `file` reads it back by number. Numbers
      // rise in the order written, which is what lets `match` find the first rule by sorting them.
      set.patterns_.push_back({std::move(*glob), static_cast<std::uint16_t>(i + 1)});
      set.file(static_cast<std::uint32_t>(set.patterns_.size() - 1));
    }
  }
  return set;
}

// Files the pattern under the narrowest key it has. Before its first "**"
// each segment of a pattern matches exactly one segment of a path, so a
// literal one there says which folder name the path has at that depth.
void RuleSet::file(std::uint32_t number) {
  const std::vector<std::string_view> segments = segmentsOf(patterns_[number].glob.pattern());
  for (std::size_t depth = 0; depth < segments.size() && segments[depth] != "**"; ++depth) {
    if (!isLiteral(segments[depth])) continue;
    // Inserting at the first depth not below this one keeps `depths_` ascending without
    // duplicates; `match` walks it with a single forward cursor and would miss entries otherwise.
    auto at = std::ranges::find_if(depths_, [depth](const Depth& d) { return d.depth >= depth; });
    if (at == depths_.end() || at->depth != depth) at = depths_.insert(at, Depth{.depth = depth, .byName = {}});
    at->byName[key(segments[depth])].push_back(number);
    return;
  }
  // Else the last segment's extension, when the pattern ends in a literal one.
  const std::string_view last = segments.back();
  // "*.tar.gz" is filed under "gz", the same part `extensionOf` takes from a path. "*.log*" has no
  // literal ending and "name." has nothing after the dot, so both are tried for every file.
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < last.size() && isLiteral(last.substr(dot))) {
    byExtension_[key(last.substr(dot + 1))].push_back(number);
    return;
  }
  everywhere_.push_back(number);
}

std::uint16_t RuleSet::match(std::string_view relativePath) const {
  if (patterns_.empty()) return 0;
  // Declared out here because `relativePath` may be pointed at it for the rest of the function.
  std::string separated;
  if (names_.backslashSeparates && relativePath.find('\\') != std::string_view::npos) {
    separated = std::string(relativePath);
    std::ranges::replace(separated, '\\', '/');
    relativePath = separated;
  }
  std::vector<std::uint32_t> candidates = everywhere_;
  const auto lookUp = [&](const std::unordered_map<std::string, Bucket>& index, std::string_view name) {
    const auto found = index.find(key(name));
    if (found != index.end()) appendMerged(candidates, found->second);
  };
  // The path's segments, visited once, depth by depth.
  std::size_t start = 0;
  std::size_t depth = 0;
  auto nextDepth = depths_.begin();
  std::string_view lastSegment = relativePath;
  while (true) {
    const std::size_t end = relativePath.find('/', start);
    const std::string_view segment =
        relativePath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // With patterns at depths 0 and 2, the cursor waits on 2 while depth 1 is visited. Depth rises
    // by one from 0, so the cursor can never fall behind.
    if (nextDepth != depths_.end() && nextDepth->depth == depth) {
      lookUp(nextDepth->byName, segment);
      ++nextDepth;
    }
    if (end == std::string_view::npos) {
      lastSegment = segment;
      break;
    }
    start = end + 1;
    ++depth;
  }
  if (const std::string_view extension = extensionOf(lastSegment); !extension.empty()) {
    lookUp(byExtension_, extension);
  }
  // Tried in the order written: the first pattern that matches decides.
  std::ranges::sort(candidates);
  for (const std::uint32_t number : candidates) {
    // A bucket only narrows the choice; the whole glob must still match.
    if (patterns_[number].glob.matches(relativePath)) return patterns_[number].rule;
  }
  return 0;
}

ScanSettings ruleScanSettings(const config::Rule& rule, const ScanSettings& top, const config::Config& config) {
  ScanSettings settings = top;
  // A rule's settings carry no rules of their own, so they decide a file directly without another
  // lookup.
  settings.rules.reset();
  settings.ruleSettings.clear();
  if (rule.CompressFileTypes) settings.compressTypes = *rule.CompressFileTypes;
  if (rule.DeleteFileTypes) settings.deleteTypes = *rule.DeleteFileTypes;
  if (rule.OverlapPolicy) settings.policy = parseOverlapPolicy(*rule.OverlapPolicy);
  if (rule.CompressAfterDays) settings.compressThreshold = daysToNanoseconds(*rule.CompressAfterDays);
  if (rule.DeleteAfterDays) settings.deleteThreshold = daysToNanoseconds(*rule.DeleteAfterDays);
  // Any value other than "name" means the modification time; an unset key keeps the top level's
  // choice.
  if (rule.AgeFrom) settings.ageFromName = *rule.AgeFrom == "name";
  if (rule.KeepNewest) settings.keepNewest = *rule.KeepNewest;
  // A rule may change just one of the two type lists, so the overlap is worked out again from the
  // lists in effect, on a copy that leaves `config` untouched.
  config::Config types = config;
  types.CompressFileTypes = settings.compressTypes;
  types.DeleteFileTypes = settings.deleteTypes;
  settings.overlapListEmpty = config::overlapExts(types).empty();
  return settings;
}

Status addRules(ScanSettings& top, const config::Config& config, platform::NameRules names) {
  // Cleared first, so an empty rule list or a failed compile leaves `top` with no rules from an
  // earlier call.
  top.rules.reset();
  top.ruleSettings.clear();
  if (config.Rules.empty()) return {};
  auto compiled = RuleSet::compile(config.Rules, names);
  if (!compiled) return fail(compiled.error());
  top.ruleSettings.reserve(config.Rules.size());
  // One entry per rule in the order written: `decidingSettings` reads position p at index p - 1.
  // `top` must already hold the final top-level values, since each entry starts as a copy of them.
  for (const config::Rule& rule : config.Rules) top.ruleSettings.push_back(ruleScanSettings(rule, top, config));
  top.rules = std::make_shared<const RuleSet>(std::move(*compiled));
  return {};
}

}  // namespace tez::plan
