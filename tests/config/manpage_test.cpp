// SPDX-License-Identifier: Apache-2.0
// The files installed for administrators checked against the program's own
// tables: the manual page's options and the bash completion's word list
// name exactly the names of the option table, with a value exactly where
// the option takes one, and the example configuration file is what the
// program itself would write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/places.h"
#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "console/banner.h"
#include "support/quoted_words.h"
#include "support/temp_dir.h"

namespace tez::config {
namespace {

const std::filesystem::path kSourceDir = TEZ_SOURCE_DIR;

// Roff as a reader sees the words: "\-" is a dash and the font changes
// (\fB, \fI, \fR, \fP) print nothing.
std::string roffWords(std::string_view roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      if (roff[i + 1] == '-') {
        text += '-';
        ++i;
        continue;
      }
      if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
        i += 2;
        continue;
      }
    }
    text += roff[i];
  }
  return text;
}

std::string manPageWords() { return roffWords(testing::readFile(kSourceDir / "docs/tez-log-rotation.1")); }

// The table's names as the texts for users write them ("-V", "--LogsDir",
// "info"), each with its spelling.
std::map<std::string, OptionSpelling> writtenNames() {
  std::map<std::string, OptionSpelling> names;
  for (const OptionSpelling& spelling : optionSpellings()) names.emplace(spelling.written(), spelling);
  return names;
}

// A line as the reader sees it. A request's arguments are joined: directly
// for the requests that alternate fonts (.BR, .BI, ...), with spaces for the
// others; a comment shows nothing.
std::string lineText(std::string_view line) {
  if (line.starts_with(".\\\"")) return {};
  if (!line.starts_with('.')) return roffWords(line);
  const std::vector<std::string> words = tez::testing::quotedWords(line);
  const std::string& request = words.front();
  const bool alternating = request.size() == 3 && request.find_first_not_of(".BIR") == std::string::npos;
  std::string joined;
  for (std::size_t i = 1; i < words.size(); ++i) joined += (i > 1 && !alternating ? " " : "") + words[i];
  return roffWords(joined);
}

// The OPTIONS section of the manual page: its lines from ".SH OPTIONS" up to
// the next section.
std::vector<std::string> optionsSection() {
  const std::string roff = testing::readFile(kSourceDir / "docs/tez-log-rotation.1");
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string_view line : splitLines(roff)) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH OPTIONS";
    } else if (inside) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

// One name of a .TP tag ("--LogsDir=dir", "--RotateCompress[={true|false}]",
// "info"): the name as written and how it shows a value.
struct TagName {
  std::string written;
  OptionValueUse value;
};

// The names of a tag: items separated by ", "; a dashed item's name ends at
// "=" (a value) or "[=" (an optional value).
std::vector<TagName> tagNames(std::string_view tag) {
  std::vector<TagName> names;
  for (std::size_t start = 0; start < tag.size();) {
    const std::size_t comma = std::min(tag.find(", ", start), tag.size());
    const std::string_view item = tag.substr(start, comma - start);
    start = comma + 2;
    const std::size_t end = item.starts_with('-') ? std::min(item.find_first_of("=["), item.size()) : item.size();
    const std::string_view after = item.substr(end);
    OptionValueUse value = OptionValueUse::None;
    if (after.starts_with('=')) value = OptionValueUse::Required;
    if (after.starts_with("[=")) value = OptionValueUse::Optional;
    names.push_back({std::string(item.substr(0, end)), value});
  }
  return names;
}

std::string_view valueUseText(OptionValueUse value) {
  switch (value) {
    case OptionValueUse::None: return "no value";
    case OptionValueUse::Required: return "=value";
    case OptionValueUse::Optional: return "[=value]";
  }
  return "?";
}

// Each entry of the OPTIONS section (a .TP tag) lists the names of one
// option, with its value where it takes one; together the tags list every
// name of the table once, and nothing else.
TEST(ManPage, OptionEntriesListExactlyTheTableNames) {
  const std::map<std::string, OptionSpelling> table = writtenNames();
  const std::vector<std::string> section = optionsSection();
  ASSERT_FALSE(section.empty()) << "no OPTIONS section in the manual page";

  std::set<std::string> listed;
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    const std::string tag = lineText(section[i + 1]);
    SCOPED_TRACE(tag);
    const OptionSpec* row = nullptr;
    for (const TagName& name : tagNames(tag)) {
      const auto entry = table.find(name.written);
      if (entry == table.end()) {
        ADD_FAILURE() << "the manual page lists " << name.written << ", which the table does not define";
        continue;
      }
      EXPECT_TRUE(listed.insert(name.written).second) << name.written << " is listed twice";
      if (row == nullptr) row = entry->second.spec;
      EXPECT_EQ(entry->second.spec, row) << name.written << " is listed with the names of another option";
      EXPECT_EQ(valueUseText(name.value), valueUseText(entry->second.value)) << name.written;
    }
  }
  for (const auto& [written, spelling] : table) {
    EXPECT_TRUE(listed.contains(written)) << "the manual page's options never list " << written;
  }
}

// The prose of the OPTIONS section names options too ("--no-color=true");
// each such name is one of the table, spelt as the table spells it.
TEST(ManPage, OptionsSectionNamesNoOtherOption) {
  const std::map<std::string, OptionSpelling> table = writtenNames();
  std::string text;
  for (const std::string& line : optionsSection()) text += lineText(line) + "\n";
  // A dash after a space, bracket or quote, then a letter or "?": "-V",
  // "--LogsDir", not "built-in" nor "-1".
  static const std::regex kDashedName(R"((?:^|[\s(\[{"|,])(--?(?:[A-Za-z][A-Za-z0-9-]*|\?)))");
  int found = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kDashedName), end; it != end; ++it) {
    const std::string name = (*it)[1];
    ++found;
    const auto entry = table.find(name);
    EXPECT_TRUE(entry != table.end() && !entry->second.bareOnly)
        << "the manual page's options name " << name << ", which the table does not define";
  }
  EXPECT_GT(found, 0);
}

TEST(ManPage, HeaderCarriesTheProgramVersion) {
  const std::string text = manPageWords();
  const std::string_view version = console::kVersionText.substr(0, console::kVersionText.find(' '));
  const std::size_t header = text.find(".TH ");
  ASSERT_NE(header, std::string::npos);
  const std::string headerLine = text.substr(header, text.find('\n', header) - header);
  EXPECT_NE(headerLine.find("\"tez-log-rotation " + std::string(version) + "\""), std::string::npos)
      << headerLine;
}

// The words of one of the completion's lists, between "NAME=(" and ")".
std::vector<std::string> completionList(std::string_view name) {
  const std::string script = testing::readFile(kSourceDir / "packaging/bash-completion/tez-log-rotation");
  const std::string open = std::string(name) + "=(";
  const std::size_t start = script.find(open);
  if (start == std::string::npos) return {};
  const std::size_t end = script.find(')', start);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = start + open.size(); i < end; ++i) {
    if (std::isspace(static_cast<unsigned char>(script[i])) != 0) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += script[i];
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> completionLongNames() { return completionList("_tez_log_rotation_long"); }

// The completion offers every name the table accepts after dashes and no
// other: one-letter names in the short list, the others in the long list,
// settings (whatever takes a value) with "=" after them. Bare-only words
// ("info") are no option names and are not offered.
TEST(BashCompletion, OffersExactlyTheTableNames) {
  std::set<std::string> expectedLong;
  std::set<std::string> expectedShort;
  for (const OptionSpelling& spelling : optionSpellings()) {
    if (spelling.bareOnly) continue;
    if (spelling.name.size() == 1) {
      expectedShort.insert(spelling.written());
    } else {
      expectedLong.insert(spelling.written() + (spelling.value == OptionValueUse::None ? "" : "="));
    }
  }
  const std::vector<std::string> longWords = completionLongNames();
  const std::vector<std::string> shortWords = completionList("_tez_log_rotation_short");
  const std::set<std::string> offeredLong(longWords.begin(), longWords.end());
  const std::set<std::string> offeredShort(shortWords.begin(), shortWords.end());
  EXPECT_EQ(offeredLong.size(), longWords.size()) << "a long name is offered twice";
  EXPECT_EQ(offeredShort.size(), shortWords.size()) << "a one-letter name is offered twice";

  struct List {
    std::string_view name;
    const std::set<std::string>& expected;
    const std::set<std::string>& offered;
  };
  for (const List& list : {List{"_tez_log_rotation_long", expectedLong, offeredLong},
                           List{"_tez_log_rotation_short", expectedShort, offeredShort}}) {
    SCOPED_TRACE(list.name);
    for (const std::string& word : list.expected) {
      EXPECT_TRUE(list.offered.contains(word)) << "the completion never offers " << word;
    }
    for (const std::string& word : list.offered) {
      EXPECT_TRUE(list.expected.contains(word)) << "the completion offers " << word << ", which is not in the table";
    }
  }
}

TEST(BashCompletion, OffersOnlyDefinedNamesWithValuesAfterEquals) {
  const std::vector<std::string> words = completionLongNames();
  ASSERT_FALSE(words.empty()) << "no _tez_log_rotation_long list in the completion";
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(word.starts_with("--"));
    const bool takesValue = word.ends_with("=");
    const std::string name = word.substr(2, word.size() - 2 - (takesValue ? 1 : 0));
    // The parser's own lookup: two or more characters in any case.
    ParsedCommandLine parsed;
    const std::vector<std::string> args = normalizeFlagArgs(std::vector<std::string>{"--" + name + "=1"});
    static_cast<void>(parseOptionForm(args, parsed));
    EXPECT_TRUE(parsed.isFlagPassed(name)) << "the parser does not accept " << word;
    // A setting is offered up to its "=", a mode or colour switch without.
    for (const OptionSpec& spec : optionTable()) {
      for (std::string_view defined : spec.names) {
        if (toLowerAscii(defined) == toLowerAscii(name)) {
          EXPECT_EQ(takesValue, !spec.isModeSwitch());
        }
      }
    }
  }
}

// The example shows the defaults as --create-config writes them for root,
// except WorkerCount, which is 0 so that every machine takes its own default
// (half its processors). Each edition ships its own example with its own
// places: the Windows one those of a machine whose ProgramData is blank.
TEST(ExampleConfig, IsWhatCreateConfigWritesForRoot) {
  Config expected = loadDefaults();
#ifdef _WIN32
  // With ProgramData blank the log goes under C:\ProgramData, where the
  // configuration goes, never to the home folder.
  const wchar_t* const programData = ::_wgetenv(L"ProgramData");
  const std::wstring savedProgramData = programData != nullptr ? programData : L"";
  ASSERT_EQ(::_wputenv_s(L"ProgramData", L"  "), 0);
  expected.LogFilePath = places::defaultLogFilePath();
  const std::string configPath = getDefaultConfigPath();
  ASSERT_EQ(::_wputenv_s(L"ProgramData", savedProgramData.c_str()), 0);
  EXPECT_EQ(expected.LogFilePath, "C:\\ProgramData\\tez-log-rotation\\tez-log-rotation.log");
  EXPECT_EQ(configPath, "C:\\ProgramData\\tez-log-rotation\\tez-log-rotation.json");
  const std::filesystem::path examplePath = kSourceDir / "packaging/windows/tez-log-rotation.json";
#else
  expected.LogFilePath = "/var/log/tez-log-rotation/tez-log-rotation.log";
  const std::filesystem::path examplePath = kSourceDir / "packaging/examples/tez-log-rotation.json";
#endif
  expected.WorkerCount = 0;
  const std::string example = testing::readFile(examplePath);
  EXPECT_EQ(example, encodeConfig(expected));

  Config decoded = loadDefaults();
  ASSERT_TRUE(decodeConfig(decoded, example)) << "the program cannot read its example";
  EXPECT_EQ(encodeConfig(decoded), example);
}

}  // namespace
}  // namespace tez::config
