// The files installed for administrators checked against the program's own
// tables: the manual page and the bash completion name every option the
// parser accepts (and the completion nothing else), and the example
// configuration file is what the program itself would write.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "console/banner.h"
#include "support/temp_dir.h"

namespace tez::config {
namespace {

const std::filesystem::path kSourceDir = TEZ_SOURCE_DIR;

// The manual page as a reader sees the words: roff's "\-" is a dash and the
// font changes (\fB, \fI, \fR, \fP) print nothing.
std::string manPageWords() {
  const std::string roff = testing::readFile(kSourceDir / "docs/tez-log-rotation.1");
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

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// True when `word` stands in the text with no letter, digit or "_" right
// before it, and none of those nor a "-" right after it ("-t" is not found
// in "-test" or "dry-run", "--config" is found in "--config=FILE").
bool mentions(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool startOk = at == 0 || !isNameChar(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool endOk = end == text.size() || (!isNameChar(text[end]) && text[end] != '-');
    if (startOk && endOk) return true;
  }
  return false;
}

// How each option name is written in option form.
std::string dashed(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

TEST(ManPage, NamesEveryOptionTheParserAccepts) {
  const std::string text = manPageWords();
  for (const OptionSpec& spec : optionTable()) {
    for (std::string_view name : spec.names) {
      EXPECT_TRUE(mentions(text, dashed(name))) << "the manual page never writes " << dashed(name);
    }
    for (std::string_view bare : spec.bareNames) {
      EXPECT_TRUE(mentions(text, bare)) << "the manual page never names the bare word " << bare;
    }
  }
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

// The words of the completion's list of long names, between
// "_tez_log_rotation_long=(" and ")".
std::vector<std::string> completionLongNames() {
  const std::string script = testing::readFile(kSourceDir / "packaging/bash-completion/tez-log-rotation");
  constexpr std::string_view kStart = "_tez_log_rotation_long=(";
  const std::size_t start = script.find(kStart);
  if (start == std::string::npos) return {};
  const std::size_t end = script.find(')', start);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = start + kStart.size(); i < end; ++i) {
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

TEST(BashCompletion, OffersEveryOptionTheParserAccepts) {
  const std::string script = testing::readFile(kSourceDir / "packaging/bash-completion/tez-log-rotation");
  for (const OptionSpec& spec : optionTable()) {
    for (std::string_view name : spec.names) {
      EXPECT_TRUE(mentions(script, dashed(name))) << "the completion never offers " << dashed(name);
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
// (half its processors).
TEST(ExampleConfig, IsWhatCreateConfigWritesForRoot) {
  Config expected = loadDefaults();
  expected.LogFilePath = "/var/log/tez-log-rotation/tez-log-rotation.log";
  expected.WorkerCount = 0;
  const std::string example = testing::readFile(kSourceDir / "packaging/examples/tez-log-rotation.json");
  EXPECT_EQ(example, encodeConfig(expected));

  Config decoded = loadDefaults();
  ASSERT_TRUE(decodeConfig(decoded, example)) << "the program cannot read its example";
  EXPECT_EQ(encodeConfig(decoded), example);
}

}  // namespace
}  // namespace tez::config
