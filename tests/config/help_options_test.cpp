// SPDX-License-Identifier: Apache-2.0
// The help text and the option table must not drift apart: the help shows
// every name of the table (bar a fixed few aliases) and no other, and every
// option, mode name, prefix form and example it shows is accepted by the
// parser and does what the help says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/cli.h"
#include "console/color.h"
#include "console/texts.h"
#include "support/quoted_words.h"

namespace tez::config {
namespace {

// Reads the rendered help back as plain text and holds it against optionTable(), optionSpellings()
// and parseCommandLine(). The fixture renders the help anew for each test with colour off, keeps
// it line by line in lines_, and takes option lines and mode-table rows apart by fixed prefixes
// and columns, so a change of layout reaches these tests too. One test compares names with the
// table in both directions; the others build arguments from the shown text, parse them and inspect
// the result. Emptiness checks and fixed counts keep a loop that matched nothing from passing.
class HelpOptionsTest : public ::testing::Test {
 protected:
  // Colour goes off before the help is rendered, because the tests match exact line starts that
  // escape sequences would break. The lines are copied into strings since the help text is local
  // to this function.
  void SetUp() override {
    console::setColorEnabled(false);
    const std::string help = console::helpMessage(config::kSettingHelpLines);
    for (std::string_view line : splitLines(help)) lines_.emplace_back(line);
  }
  void TearDown() override { console::setColorEnabled(saved_); }

  // A line of the option groups: "      --name ..... placeholder description".
  struct OptionLine {
    std::string name;  // without its dashes
    std::string rest;  // what follows the dot leader
    // A placeholder ("...", {...}, n, a list) rather than a description.
    bool hasPlaceholder() const {
      // The two spaces after n tell the number placeholder from a description that merely begins
      // with the letter n.
      return rest.starts_with('"') || rest.starts_with('{') || rest.starts_with('.') || rest.starts_with("n  ");
    }
  };
  std::vector<OptionLine> optionLines() const {
    std::vector<OptionLine> result;
    for (const std::string& line : lines_) {
      if (!line.starts_with("      --")) continue;
      // Six spaces and two dashes put the name at offset 8: for "      --abc ..." the next space
      // is at 11, giving the three characters "abc". The rest must begin at column 34, and a line
      // shorter than that makes substr throw.
      result.push_back({line.substr(8, line.find(' ', 8) - 8), line.substr(34)});
    }
    return result;
  }

  // The names of one cell of the mode table ("?", "h", "help", "usage"),
  // cell by cell; the "no options" row names none.
  std::vector<std::vector<std::string>> modeCells() const {
    std::vector<std::vector<std::string>> cells;
    for (const std::string& line : lines_) {
      if (!line.starts_with("  │ ")) continue;
      // In UTF-8 the bar takes three bytes, here 2 to 4, so the search from byte 5 finds the next
      // bar and not the opening one.
      const std::size_t bar = line.find("│", 5);
      const std::string cell(trimSpace(std::string_view(line).substr(5, bar - 5)));
      if (cell == "no options") continue;
      std::vector<std::string>& names = cells.emplace_back();
      for (std::size_t start = 0; start < cell.size();) {
        // For "h, help" the comma is at 1, giving "h" and a new start of 3; no further comma is
        // found, so min() yields the size 7, "help" is taken, and start becomes 9, which ends the
        // loop.
        const std::size_t comma = std::min(cell.find(", ", start), cell.size());
        names.push_back(cell.substr(start, comma - start));
        start = comma + 2;
      }
    }
    return cells;
  }

  // Initialised when the fixture is constructed, which GoogleTest does before SetUp, so it holds
  // the setting that was in force before colour was turned off.
  bool saved_ = console::colorEnabled();
  std::vector<std::string> lines_;
};

// Names of the table the help leaves out: its text is fixed and shows one or
// two spellings of these rows ("v, version", "--no-color"). A new name in the
// table must be shown or added here on purpose.
constexpr std::string_view kNamesTheHelpLeavesOut[] = {
    "ver", "createconfig", "showconfig", "nocolor", "forcecolor", "color", "info", "report-json", "metrics-file",
};

TEST_F(HelpOptionsTest, ShowsTheNamesOfTheTableAndNoOther) {
  std::map<std::string, OptionSpelling> table;
  for (const OptionSpelling& spelling : optionSpellings()) table.emplace(spelling.name, spelling);

  // Every name the help shows, with whether it shows a value.
  struct Shown {
    std::string name;
    bool showsValue;
    const OptionSpec* row;  // the row of the first name of its cell or line
  };
  std::vector<Shown> shown;
  for (const auto& cell : modeCells()) {
    // The first name fixes the option for the whole cell; a later name with a different spec
    // pointer fails the grouping check below.
    const auto first = table.find(cell.front());
    for (const std::string& name : cell) {
      shown.push_back({name, false, first == table.end() ? nullptr : first->second.spec});
    }
  }
  for (const OptionLine& line : optionLines()) {
    const auto entry = table.find(line.name);
    shown.push_back({line.name, line.hasPlaceholder(), entry == table.end() ? nullptr : entry->second.spec});
  }
  ASSERT_FALSE(shown.empty()) << "no mode table or option lines found in the help";

  std::set<std::string> seen;
  for (const Shown& item : shown) {
    SCOPED_TRACE(item.name);
    // The name is recorded before the table lookup, so repeats are reported even for names the
    // table lacks.
    EXPECT_TRUE(seen.insert(item.name).second) << "the help shows this name twice";
    const auto entry = table.find(item.name);
    // Exact spelling: the help writes the names as the table does.
    if (entry == table.end() || entry->second.bareOnly) {
      ADD_FAILURE() << "the help shows a name the table does not define in option form";
      continue;
    }
    EXPECT_EQ(entry->second.spec, item.row) << "the help groups names of different options together";
    EXPECT_EQ(item.showsValue, entry->second.value != OptionValueUse::None)
        << "the help must show a value exactly for the options that take one";
  }

  for (const auto& [name, spelling] : table) {
    const bool leftOut = std::ranges::find(kNamesTheHelpLeavesOut, name) != std::end(kNamesTheHelpLeavesOut);
    // Exactly one of the two must hold: the name is shown, or it is on the list. Being both or
    // neither fails.
    EXPECT_NE(seen.contains(name), leftOut)
        << (leftOut ? "the help now shows " + name + ": take it off the list of names it leaves out"
                    : "the help never shows " + name);
  }
  for (std::string_view name : kNamesTheHelpLeavesOut) {
    EXPECT_TRUE(table.contains(std::string(name))) << name << " is no longer a name of the table";
  }
  // Catches an option whose names are all on the left-out list, which the loop over the table
  // would accept.
  for (const OptionSpec& spec : optionTable()) {
    EXPECT_TRUE(std::ranges::any_of(spec.names, [&](std::string_view n) { return seen.contains(std::string(n)); }))
        << "the help shows no name of the option " << spec.names.front();
  }
}

// Matches the exact spelling among all names of each row and gives null if there is none. The
// pointer refers to the table's own element, so it relies on the table outliving the call.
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
  // Takes the first choice: in "{true|false}" the bar is at 5, so four characters from offset 1
  // give "true".
  if (placeholder.starts_with('{')) return std::string(trimSpace(placeholder.substr(1, placeholder.find('|') - 1)));
  if (placeholder == "n") return "3";
  return std::string(placeholder);
}

TEST_F(HelpOptionsTest, EveryOptionLineIsAcceptedByTheParser) {
  int seen = 0;
  for (const OptionLine& line : optionLines()) {
    ++seen;
    const std::string& name = line.name;
    const std::string option = "--" + name;
    SCOPED_TRACE(option);
    const std::string& rest = line.rest;
    const bool placeholder = line.hasPlaceholder();
    const OptionSpec* spec = tableEntry(name);
    ASSERT_NE(spec, nullptr) << "the help shows an option the table does not define";
    // Checked in one direction only: a Switch may show a value or not without failing here.
    if (spec->kind != OptionKind::Switch) {
      EXPECT_TRUE(placeholder) << "an option that takes a value shows none";
    }

    std::string placeholderText = rest;
    if (placeholder && rest.starts_with("n  ")) placeholderText = "n";
    if (placeholder && rest.starts_with('.')) placeholderText = rest.substr(0, rest.find("  "));
    if (placeholder && rest.starts_with('{')) placeholderText = rest.substr(0, rest.find('}') + 1);
    // Cuts the description off so that only the placeholder reaches sampleValue. For a rest
    // starting with "dir" in quotes, the closing quote is at 4, five characters are kept, and the
    // argument ends in =dir.
    if (placeholder && rest.starts_with('"')) placeholderText = rest.substr(0, rest.find('"', 1) + 1);
    const std::vector<std::string> args = {placeholder ? option + "=" + sampleValue(placeholderText) : option};
    const CommandLine parsed = parseCommandLine(args);
    // The message is evaluated only when the expectation fails, which is when errorText holds a
    // value to dereference.
    EXPECT_FALSE(parsed.errorText.has_value()) << args.front() << " gives " << *parsed.errorText;
    EXPECT_TRUE(parsed.parsed.isFlagPassed(name)) << args.front();
  }
  // Adding or removing an option line in the help means changing this count.
  EXPECT_EQ(seen, 32);
}

TEST_F(HelpOptionsTest, ModeTableNamesSetTheirModes) {
  struct Row {
    std::string_view description;
    // A pointer to member lets one loop check a different flag for each row.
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
    // Skips the three bytes of the bar and the space after it.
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
  // Fourteen names in the table, each tried with one dash, two dashes and none, make 42 parses.
  EXPECT_EQ(checked, 3 * 14);
}

TEST_F(HelpOptionsTest, PrefixFormsOfTheNoteAllGiveHelp) {
  const auto note = std::ranges::find_if(lines_, [](const std::string& l) { return l.find("(e.g., ") != l.npos; });
  ASSERT_NE(note, lines_.end());
  // The searched text is seven characters long, so this is the offset of the first form. The
  // closing parenthesis is looked for on the same line.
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

TEST_F(HelpOptionsTest, ExamplesRunAsWritten) {
  const auto heading = std::ranges::find(lines_, std::string("  Examples:"));
  ASSERT_NE(heading, lines_.end());
  std::vector<CommandLine> results;
  // The first line without this prefix ends the block, so the examples must follow the heading
  // without a gap.
  for (auto it = heading + 1; it != lines_.end() && it->starts_with("    tez-log-rotation "); ++it) {
    SCOPED_TRACE(*it);
    std::vector<std::string> words = tez::testing::quotedWords(*it);
    // Drops the program name, which parseCommandLine is not given in the other tests either.
    words.erase(words.begin());
    results.push_back(parseCommandLine(words));
    EXPECT_FALSE(results.back().errorText.has_value()) << *results.back().errorText;
  }
  // Stops the test here on a wrong count, since the checks below index the results in the order
  // the help lists them.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].parsed.modes.createConfig);
  EXPECT_TRUE(results[1].parsed.modes.verbose);
  EXPECT_TRUE(results[1].parsed.modes.showConfig);
  // Each edition's examples name its own places.
#ifdef _WIN32
  EXPECT_EQ(results[1].parsed.values.configPath, "~\\tez-log-rotation.json");
#else
  // No shell runs here, so the variable stays in the path as literal text.
  EXPECT_EQ(results[1].parsed.values.configPath, "$HOME/tez-log-rotation.json");
#endif
  EXPECT_TRUE(results[2].parsed.modes.noColor);
  EXPECT_EQ(results[2].parsed.values.text(Field::LogFilePath), "/tmp/tez-rotation.log");
  const ParsedCommandLine& last = results[3].parsed;
  EXPECT_TRUE(last.modes.verbose);
  EXPECT_TRUE(last.modes.test);
  EXPECT_TRUE(last.modes.forceColor);
  EXPECT_EQ(last.values.integer(Field::CompressAfterDays), 10);
#ifdef _WIN32
  EXPECT_EQ(last.values.text(Field::LogsDir), "C:\\logs");
#else
  EXPECT_EQ(last.values.text(Field::LogsDir), "/var/log/myapp");
#endif
}

}  // namespace
}  // namespace tez::config
