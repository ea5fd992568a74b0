// SPDX-License-Identifier: Apache-2.0
#include "config/rules.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "compress/registry.h"
#include "config/config.h"

namespace tez::config {
namespace {

// Document order matters: of two members that name the same key, the later wins.
using Json = nlohmann::ordered_json;

// Reads the "Rules" member of the configuration text into Rule records, checks their values and
// words them for messages. There are two stages: decodeRulesMember parses the text and has a
// RuleDecoder check the keys and JSON kinds of one element at a time; checkRules, called
// separately, tests the decoded values against the permitted methods, levels, policies, counts and
// clocks. Decoding trims and lower-cases the text settings, and the later exact comparisons rely
// on that. Both stages stop at the first failure and number rules from 1, so their errors agree on
// which rule is meant.
constexpr std::array<std::string_view, 4> kOverlapPolicies = {"compress_wins", "delete_wins", "skip",
                                                              "compress_then_delete"};
constexpr std::array<std::string_view, 2> kAgeClocks = {"mtime", "name"};

// The last member whose key folds to `folded`, or nullptr.
const Json* lastMember(const Json& object, std::string_view folded) {
  // Keys that differ only in case are separate members here: with "Match" followed by "MATCH",
  // both fold to "match" and the second is returned. The caller must pass a name already folded,
  // or nothing compares equal. The pointer leads into the object and lasts only as long as the
  // object does.
  const Json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    if (foldKey(key) == folded) found = &value;
  }
  return found;
}

std::string_view kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    // Takes in the remaining library types, such as binary, so that the function has a result for
    // them too.
    default:
      return "a value";
  }
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  quoted.reserve(texts.size());
  // Patterns come from the file, so control characters are escaped before they reach a message.
  for (const std::string& text : texts) quoted.push_back(fmt::format("\"{}\"", escapeControl(text)));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// The rule's patterns as far as they can be read, for naming it in an
// error about another key; nothing when Match is missing or of a wrong kind.
std::optional<std::vector<std::string>> readablePatterns(const Json& rule) {
  const Json* match = lastMember(rule, "match");
  if (match == nullptr) return std::nullopt;
  if (match->is_string()) return std::vector<std::string>{match->get<std::string>()};
  // An empty list counts as unreadable too, as it would otherwise give a label with nothing after
  // "Match".
  if (!match->is_array() || match->empty()) return std::nullopt;
  std::vector<std::string> patterns;
  for (const Json& item : *match) {
    // One element of a wrong kind drops the whole list, so a label never shows only part of the
    // patterns.
    if (!item.is_string()) return std::nullopt;
    patterns.push_back(item.get<std::string>());
  }
  return patterns;
}

// Decodes one rule object. It keeps a reference to the JSON element, so it must not outlive the
// parsed document; decodeRulesMember uses it as a temporary while the root is still alive. The
// label is settled in the constructor, before anything is checked, so that an error about another
// key can already name the patterns.
class RuleDecoder {
 public:
  RuleDecoder(std::size_t position, const Json& object) : object_(object), label_(fmt::format("rule {}", position)) {
    // The second rule with Match "*.log" is labelled: rule 2 (Match "*.log"). If the patterns
    // cannot be read the label stays "rule 2", and decodeMatch reports the reason later.
    if (auto patterns = readablePatterns(object)) label_ += fmt::format(" (Match {})", quotedList(*patterns));
  }

  Result<Rule> decode() {
    // Unknown keys first: a misspelt "Match" is named as such rather than
    // reported as a missing one.
    for (const auto& [key, value] : object_.items()) {
      const std::string folded = foldKey(key);
      // "match" is accepted apart from kRuleKeys, whose names are lower-cased here to compare with
      // the folded key.
      const bool known = folded == "match" || std::ranges::any_of(kRuleKeys, [&](std::string_view name) {
                           return toLowerAscii(name) == folded;
                         });
      if (!known) return failure(fmt::format("unknown key \"{}\"", escapeControl(key)));
    }
    Rule rule;
    auto match = decodeMatch();
    if (!match) return std::unexpected(match.error());
    rule.Match = std::move(*match);
    // From here on the keys are optional. The helpers leave the field untouched when the key is
    // absent or null, and the first one of a wrong kind ends the decoding, so the order of these
    // lines decides which error is reported.
    if (auto ok = integer("CompressAfterDays", rule.CompressAfterDays); !ok) return std::unexpected(ok.error());
    if (auto ok = integer("DeleteAfterDays", rule.DeleteAfterDays); !ok) return std::unexpected(ok.error());
    if (auto ok = text("CompressMethod", rule.CompressMethod); !ok) return std::unexpected(ok.error());
    if (auto ok = integer("CompressLevel", rule.CompressLevel); !ok) return std::unexpected(ok.error());
    if (auto ok = list("CompressFileTypes", rule.CompressFileTypes); !ok) return std::unexpected(ok.error());
    if (auto ok = list("DeleteFileTypes", rule.DeleteFileTypes); !ok) return std::unexpected(ok.error());
    if (auto ok = text("OverlapPolicy", rule.OverlapPolicy); !ok) return std::unexpected(ok.error());
    if (auto ok = integer("KeepNewest", rule.KeepNewest); !ok) return std::unexpected(ok.error());
    if (auto ok = text("AgeFrom", rule.AgeFrom); !ok) return std::unexpected(ok.error());
    return rule;
  }

 private:
  // Returns the bare std::unexpected so that the same helper serves functions with different
  // result types.
  std::unexpected<Error> failure(std::string_view reason) const {
    return std::unexpected(Error(fmt::format("{}: {}", label_, reason)));
  }

  Result<std::vector<std::string>> decodeMatch() const {
    const Json* match = lastMember(object_, "match");
    // A null Match is treated as a missing one, because a rule without patterns has nothing to
    // apply to.
    if (match == nullptr || match->is_null()) return failure("Match is required");
    std::vector<std::string> patterns;
    if (match->is_string()) {
      patterns.push_back(match->get<std::string>());
    } else if (match->is_array()) {
      for (const Json& item : *match) {
        if (!item.is_string()) return failure("Match must be a string or a list of strings");
        patterns.push_back(item.get<std::string>());
      }
      if (patterns.empty()) return failure("Match must name at least one pattern");
    } else {
      return failure("Match must be a string or a list of strings");
    }
    // A blank pattern would match nothing or everything: neither is meant.
    if (std::ranges::any_of(patterns, [](const std::string& p) { return trimSpace(p).empty(); })) {
      return failure("Match patterns must not be blank");
    }
    return patterns;
  }

  // The member for the key, or nullptr when it is absent or null.
  const Json* member(std::string_view key) const {
    // The key is lower-cased because lastMember compares with folded names.
    const Json* value = lastMember(object_, toLowerAscii(key));
    // The null test applies to the last member, so "KeepNewest": 5 followed by "keepnewest": null
    // leaves the setting unset rather than falling back to 5.
    return value == nullptr || value->is_null() ? nullptr : value;
  }

  Status integer(std::string_view key, std::optional<std::int64_t>& out) const {
    const Json* value = member(key);
    if (value == nullptr) return {};
    // This must come before the next check, since the library counts unsigned numbers as integers
    // as well. 9223372036854775807 passes, while 9223372036854775808 would turn negative when read
    // as a signed value.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failure(fmt::format("{} is out of range for a 64-bit integer", key));
    }
    // A number written with a fraction or an exponent is refused even when it is whole, such as
    // 7.0 or 1e2, because the parser holds it as floating point.
    if (!value->is_number_integer()) return failure(fmt::format("{} must be an integer", key));
    out = value->get<std::int64_t>();
    return {};
  }

  Status text(std::string_view key, std::optional<std::string>& out) const {
    const Json* value = member(key);
    if (value == nullptr) return {};
    if (!value->is_string()) return failure(fmt::format("{} must be a string", key));
    // " GZIP " is stored as "gzip", the form in which the checks after decoding look it up.
    out = toLowerAscii(trimSpace(value->get<std::string>()));
    return {};
  }

  Status list(std::string_view key, std::optional<std::vector<std::string>>& out) const {
    const Json* value = member(key);
    if (value == nullptr) return {};
    const auto wrong = [&] { return failure(fmt::format("{} must be a list of strings", key)); };
    if (!value->is_array()) return wrong();
    std::vector<std::string> entries;
    for (const Json& item : *value) {
      // A null entry would become an empty one, which matches every name.
      if (!item.is_string()) return wrong();
      entries.push_back(item.get<std::string>());
    }
    // An empty list still sets the field, which keeps it apart from a key that is absent or null.
    out = normalizeExts(entries);
    return {};
  }

  const Json& object_;
  std::string label_;
};

// Checks the values of one decoded rule; a setting that is not given passes. The position counts
// from 1 and serves only the message.
Status checkRule(std::size_t position, const Rule& rule, std::string_view fallbackMethod) {
  const auto failure = [&](std::string_view reason) {
    return fail(Error(fmt::format("{}: {}", ruleLabel(position, rule), reason)));
  };
  if (rule.CompressMethod && compress::findCompressor(*rule.CompressMethod) == nullptr) {
    return failure(
        fmt::format("CompressMethod must be gzip, zstd or lz4 (got \"{}\")", escapeControl(*rule.CompressMethod)));
  }
  // A rule that sets only a level is tested against fallbackMethod, so the same level can be
  // accepted under one fallback and refused under another.
  if (rule.CompressLevel) {
    // The level is checked against the method the rule's files are compressed with.
    const std::string_view method = rule.CompressMethod ? std::string_view(*rule.CompressMethod) : fallbackMethod;
    const compress::Compressor* compressor = compress::findCompressor(method);
    // A method named by the rule itself was found by the first check, so only an unknown fallback
    // can end here.
    if (compressor == nullptr) return failure(fmt::format("CompressLevel: no compression method \"{}\"", method));
    if (auto valid = compressor->ValidateLevel(*rule.CompressLevel); !valid) {
      return failure(fmt::format("CompressLevel is refused: {}", valid.error().text()));
    }
  }
  if (rule.OverlapPolicy && !isOverlapPolicy(*rule.OverlapPolicy)) {
    return failure(
        fmt::format("OverlapPolicy must be compress_wins, delete_wins, skip or compress_then_delete (got \"{}\")",
                    escapeControl(*rule.OverlapPolicy)));
  }
  // Both ends are allowed: 0 and kMaxKeepNewest pass, -1 does not.
  if (rule.KeepNewest && (*rule.KeepNewest < 0 || *rule.KeepNewest > kMaxKeepNewest)) {
    return failure(fmt::format("KeepNewest must be from 0 to {} (got {})", kMaxKeepNewest, *rule.KeepNewest));
  }
  if (rule.AgeFrom && !isAgeClock(*rule.AgeFrom)) {
    return failure(fmt::format("AgeFrom must be mtime or name (got \"{}\")", escapeControl(*rule.AgeFrom)));
  }
  return {};
}

}  // namespace

// Compares exactly, so the caller must pass trimmed, lower-case text: "skip" is found, "Skip" is
// not.
bool isOverlapPolicy(std::string_view normalized) {
  return std::ranges::find(kOverlapPolicies, normalized) != kOverlapPolicies.end();
}

bool isAgeClock(std::string_view normalized) { return std::ranges::find(kAgeClocks, normalized) != kAgeClocks.end(); }

// Gives the same wording as the label in RuleDecoder, but from a decoded rule, whose patterns are
// known to be complete.
std::string ruleLabel(std::size_t position, const Rule& rule) {
  return fmt::format("rule {} (Match {})", position, quotedList(rule.Match));
}

// Lists the settings a rule gives as key=value pairs parted by spaces, for example
// "CompressAfterDays=7 CompressFileTypes=.log,.txt". Match is not among them, and a rule that sets
// nothing else gives an empty text.
std::string ruleSettingsText(const Rule& rule) {
  std::vector<std::string> parts;
  const auto add = [&](std::string_view key, const auto& value) {
    // An unset field is left out, whereas a list that is set but empty still appears, as
    // "DeleteFileTypes=".
    if (!value) return;
    using Value = std::decay_t<decltype(*value)>;
    // The branch is chosen at compile time because a list needs fmt::join to be written without
    // brackets and quotes.
    if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
      parts.push_back(fmt::format("{}={}", key, fmt::join(*value, ",")));
    } else {
      parts.push_back(fmt::format("{}={}", key, *value));
    }
  };
  add("CompressAfterDays", rule.CompressAfterDays);
  add("DeleteAfterDays", rule.DeleteAfterDays);
  add("CompressMethod", rule.CompressMethod);
  add("CompressLevel", rule.CompressLevel);
  add("CompressFileTypes", rule.CompressFileTypes);
  add("DeleteFileTypes", rule.DeleteFileTypes);
  add("OverlapPolicy", rule.OverlapPolicy);
  add("KeepNewest", rule.KeepNewest);
  add("AgeFrom", rule.AgeFrom);
  return fmt::format("{}", fmt::join(parts, " "));
}

// The result has three meanings. An error refuses the text; an empty optional says that there is
// no Rules member, and decodeConfig then keeps the rules it had; a list, even an empty one,
// replaces them.
Result<std::optional<std::vector<Rule>>> decodeRulesMember(std::string_view json) {
  Json root;
  try {
    root = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail(fmt::format("invalid JSON: {}", e.what()));
  }
  if (!root.is_object()) return std::optional<std::vector<Rule>>();
  const Json* rules = lastMember(root, "rules");
  if (rules == nullptr) return std::optional<std::vector<Rule>>();
  // A null clears the rules just as [] does, instead of counting as absent.
  if (rules->is_null()) return std::optional<std::vector<Rule>>(std::vector<Rule>{});
  if (!rules->is_array()) return fail(fmt::format("Rules: expected a list of rules, got {}", kindName(*rules)));
  std::vector<Rule> decoded;
  decoded.reserve(rules->size());
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const Json& element = (*rules)[i];
    // This has to come before RuleDecoder, which looks up members by key and so needs an object.
    // The first element is reported as rule 1.
    if (!element.is_object()) return fail(fmt::format("rule {}: expected an object, got {}", i + 1, kindName(element)));
    auto rule = RuleDecoder(i + 1, element).decode();
    if (!rule) return fail(rule.error());
    decoded.push_back(std::move(*rule));
  }
  return std::optional<std::vector<Rule>>(std::move(decoded));
}

Status checkRules(const std::vector<Rule>& rules, std::string_view fallbackMethod) {
  // Returns the first refusal and leaves later rules unchecked. An empty list passes without
  // fallbackMethod being looked at.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (auto ok = checkRule(i + 1, rules[i], fallbackMethod); !ok) return ok;
  }
  return {};
}

}  // namespace tez::config
