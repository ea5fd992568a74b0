// The help text and the option parser must not drift apart: every option,
// mode name, prefix form and example the help shows is accepted by the
// parser and does what the help says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/cli.h"
#include "console/color.h"
#include "console/texts.h"

namespace tez::config {
namespace {

class HelpOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::setColorEnabled(false);
    const std::string help = console::helpMessage();
    for (std::string_view line : splitLines(help)) lines_.emplace_back(line);
  }
  void TearDown() override { console::setColorEnabled(saved_); }

  bool saved_ = console::colorEnabled();
  std::vector<std::string> lines_;
};

const OptionSpec* tableEntry(std::string_view name) {
  for (const OptionSpec& spec : optionTable()) {
    if (std::ranges::find(spec.names, name) != spec.names.end()) return &spec;
  }
  return nullptr;
}

// A value of the kind the placeholder shows.
std::string sampleValue(std::string_view placeholder) {
  placeholder = trimSpace(placeholder);
  if (placeholder.starts_with('"')) return std::string(placeholder.substr(1, placeholder.size() - 2));
  if (placeholder.starts_with('{')) return std::string(trimSpace(placeholder.substr(1, placeholder.find('|') - 1)));
  if (placeholder == "n") return "3";
  return std::string(placeholder);
}

TEST_F(HelpOptionsTest, EveryOptionLineIsAcceptedByTheParser) {
  int seen = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (!line.starts_with("      --")) continue;
    ++seen;
    const std::string option = line.substr(6, line.find(' ', 6) - 6);
    const std::string name = option.substr(2);
    SCOPED_TRACE(option);
    // What follows the leader: a placeholder ("...", {...}, n, a list), or a
    // description for a switch.
    const std::string rest = line.substr(34);
    const bool placeholder = rest.starts_with('"') || rest.starts_with('{') || rest.starts_with('.') ||
                             rest.starts_with("n  ");
    const OptionSpec* spec = tableEntry(name);
    ASSERT_NE(spec, nullptr) << "the help shows an option the table does not define";
    if (spec->kind != OptionKind::Switch) {
      EXPECT_TRUE(placeholder) << "an option that takes a value shows none";
    }

    std::string placeholderText = rest;
    if (placeholder && rest.starts_with("n  ")) placeholderText = "n";
    if (placeholder && rest.starts_with('.')) placeholderText = rest.substr(0, rest.find("  "));
    if (placeholder && rest.starts_with('{')) placeholderText = rest.substr(0, rest.find('}') + 1);
    if (placeholder && rest.starts_with('"')) placeholderText = rest.substr(0, rest.find('"', 1) + 1);
    const std::vector<std::string> args = {placeholder ? option + "=" + sampleValue(placeholderText) : option};
    const CommandLine parsed = parseCommandLine(args);
    EXPECT_FALSE(parsed.errorText.has_value()) << args.front() << " gives " << *parsed.errorText;
    EXPECT_TRUE(parsed.parsed.isFlagPassed(name)) << args.front();
  }
  EXPECT_EQ(seen, 20);
}

TEST_F(HelpOptionsTest, ModeTableNamesSetTheirModes) {
  struct Row {
    std::string_view description;
    bool ModeSwitches::*mode;
  };
  const Row rows[] = {{"Display this usage help message", &ModeSwitches::help},
                      {"Enable verbose mode", &ModeSwitches::verbose},
                      {"Simulate operations", &ModeSwitches::test},
                      {"Display version information", &ModeSwitches::version},
                      {"Show details about", &ModeSwitches::about}};
  int checked = 0;
  for (const std::string& line : lines_) {
    if (!line.starts_with("  │ ")) continue;
    const std::size_t bar = line.find("│", 5);
    const std::string cell(trimSpace(std::string_view(line).substr(5, bar - 5)));
    const std::string_view description = std::string_view(line).substr(bar + 4);
    if (cell == "no options") {
      const CommandLine parsed = parseCommandLine({});
      EXPECT_FALSE(parsed.errorText.has_value());
      continue;
    }
    const auto row = std::ranges::find_if(rows, [&](const Row& r) { return description.starts_with(r.description); });
    ASSERT_NE(row, std::end(rows)) << line;
    std::size_t start = 0;
    while (start < cell.size()) {
      const std::size_t comma = std::min(cell.find(", ", start), cell.size());
      const std::string name = cell.substr(start, comma - start);
      start = comma + 2;
      for (const std::string& form : {"-" + name, "--" + name, name}) {
        SCOPED_TRACE(form);
        const std::vector<std::string> args = {form};
        const CommandLine parsed = parseCommandLine(args);
        EXPECT_FALSE(parsed.errorText.has_value());
        EXPECT_TRUE(parsed.parsed.modes.*(row->mode));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 3 * 14);
}

TEST_F(HelpOptionsTest, PrefixFormsOfTheNoteAllGiveHelp) {
  const auto note = std::ranges::find_if(lines_, [](const std::string& l) { return l.find("(e.g., ") != l.npos; });
  ASSERT_NE(note, lines_.end());
  const std::size_t open = note->find("(e.g., ") + 7;
  const std::string forms = note->substr(open, note->find(')', open) - open);
  int checked = 0;
  for (std::size_t start = 0; start < forms.size();) {
    const std::size_t comma = std::min(forms.find(", ", start), forms.size());
    const std::vector<std::string> args = {forms.substr(start, comma - start)};
    start = comma + 2;
    SCOPED_TRACE(args.front());
    const CommandLine parsed = parseCommandLine(args);
    EXPECT_FALSE(parsed.errorText.has_value());
    EXPECT_TRUE(parsed.parsed.modes.help);
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

// Splits a command line as a POSIX shell would for these examples: words
// at spaces, double quotes removed, $HOME left as written.
std::vector<std::string> shellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

TEST_F(HelpOptionsTest, ExamplesRunAsWritten) {
  const auto heading = std::ranges::find(lines_, std::string("  Examples:"));
  ASSERT_NE(heading, lines_.end());
  std::vector<CommandLine> results;
  for (auto it = heading + 1; it != lines_.end() && it->starts_with("    tez-log-rotation "); ++it) {
    SCOPED_TRACE(*it);
    std::vector<std::string> words = shellWords(*it);
    words.erase(words.begin());
    results.push_back(parseCommandLine(words));
    EXPECT_FALSE(results.back().errorText.has_value()) << *results.back().errorText;
  }
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].parsed.modes.createConfig);
  EXPECT_TRUE(results[1].parsed.modes.verbose);
  EXPECT_TRUE(results[1].parsed.modes.showConfig);
  EXPECT_EQ(results[1].parsed.values.configPath, "$HOME/tez-log-rotation.json");
  EXPECT_TRUE(results[2].parsed.modes.noColor);
  EXPECT_EQ(results[2].parsed.values.LogFilePath, "/tmp/tez-rotation.log");
  const ParsedCommandLine& last = results[3].parsed;
  EXPECT_TRUE(last.modes.verbose);
  EXPECT_TRUE(last.modes.test);
  EXPECT_TRUE(last.modes.forceColor);
  EXPECT_EQ(last.values.CompressAfterDays, 10);
  EXPECT_EQ(last.values.LogsDir, "/var/log/myapp");
}

}  // namespace
}  // namespace tez::config
