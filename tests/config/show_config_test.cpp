// SPDX-License-Identifier: Apache-2.0
#include "config/show_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "console/color.h"
#include "console/layout.h"
#include "platform/system.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"
#include "support/whole_text.h"

namespace tez::config {
namespace {

namespace fs = std::filesystem;

// Every role gets a readable marker, so a highlighted text decodes back into
// (role, text) runs.
constexpr jsonPalette kMarkers = {
    .lineNumber = "<ln>",
    .keyQuote = "<kq>",
    .keyText = "<kt>",
    .valueQuote = "<vq>",
    .valueText = "<vt>",
    .number = "<num>",
    .boolean = "<bool>",
    .null = "<null>",
    .brace = "<brace>",
    .bracket = "<bracket>",
    .comma = "<comma>",
    .colon = "<colon>",
    .escape = "<esc>",
};

using Runs = std::vector<std::pair<std::string, std::string>>;

// Splits marker-coloured output into runs of one role ("" for bare text),
// joining neighbours of the same role. Inputs never hold '<'.
Runs decode(std::string_view out) {
  Runs runs;
  // Joining matters because the highlighter gives a token to single characters: "ab" arrives as
  // two coloured pieces and is listed as one run. The price is that token boundaries inside one
  // role are lost, so `]]` looks the same whether it came as one token or two.
  const auto add = [&runs](std::string_view role, std::string_view text) {
    if (!runs.empty() && runs.back().first == role) {
      runs.back().second += text;
    } else {
      runs.emplace_back(std::string(role), std::string(text));
    }
  };
  // Must equal the sequence that highlightJSON puts after a token, since it is what marks the end
  // of a token's text below.
  constexpr std::string_view kReset = "\033[0m";
  while (!out.empty()) {
    if (out.front() == '<') {
      const std::size_t close = out.find('>');
      // For "<kq>" the closing bracket is at 3, so the role is the 2 characters from position 1.
      // This relies on a '<' being the start of a complete marker.
      const std::string_view role = out.substr(1, close - 1);
      out.remove_prefix(close + 1);
      const std::size_t end = out.find(kReset);
      // ADD_FAILURE records the failure without leaving the function, so the return is needed:
      // FAIL and the ASSERT macros cannot be used in a function that returns a value. The runs
      // gathered so far still reach the caller's comparison.
      if (end == std::string_view::npos) {
        ADD_FAILURE() << "token without reset";
        return runs;
      }
      add(role, out.substr(0, end));
      out.remove_prefix(end + kReset.size());
    } else {
      // find gives npos when no marker is left, and min turns that into the rest of the text. The
      // piece has at least one byte, because the front is not '<' here, so the loop moves on.
      const std::size_t next = std::min(out.find('<'), out.size());
      add("", out.substr(0, next));
      out.remove_prefix(next);
    }
  }
  return runs;
}

// The text as the display numbers it, with no colour at all.
std::string numbered(std::string_view text) {
  // An independent model of the display, compared with the highlighter's output byte for byte. It
  // ends with a newline even if the text has none: "{}" gives "    1 │ {}\n", while "{}\n" gives a
  // second, empty numbered line.
  std::string out;
  int number = 0;
  for (std::string_view line : splitLines(text)) {
    out += fmt::format(" {:>4} │ ", ++number);
    out += line;
    out += '\n';
  }
  return out;
}

// The colour switch is shared by the whole process, so a test that changes it would alter the
// output seen by later ones. This fixture remembers the setting and puts it back.
class ShowConfigTest : public ::testing::Test {
 protected:
  // GoogleTest runs this even after a failed assertion or a skip in SetUp, so the setting is
  // restored on those paths too. A derived fixture that overrides TearDown has to call this one.
  void TearDown() override { console::setColorEnabled(saved_); }
  // Read when the fixture is constructed, which is before SetUp and the test body; a derived SetUp
  // can therefore change the colour without spoiling the saved value.
  bool saved_ = console::colorEnabled();
};

TEST_F(ShowConfigTest, HighlighterGivesEachTokenItsRole) {
  // Needed for the markers to appear at all: with colour off the palette is ignored and the plain
  // numbered text comes out.
  console::setColorEnabled(true);
  struct Case {
    const char* name;
    std::string text;
    Runs expected;
  };
  // Expected runs are written as decode joins them: a bare dash merges with the space before it
  // into " -", and `{}` is one brace run. Whether a text is a key depends on the nesting counted
  // so far, not on a colon after it. In `]]}{"a": 1}` the brackets count down to -2 and the braces
  // go to -1 and back to 0, so "a" gets the value roles although a colon follows.
  const Case cases[] = {
      {"member with a stored backslash escape",
       R"({"LogsDir": "C:\\remote-logs"})",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "LogsDir"}, {"kq", "\""}, {"colon", ":"},
        {"", " "}, {"vq", "\""}, {"vt", "C:"}, {"esc", "\\\\"}, {"vt", "remote-logs"}, {"vq", "\""},
        {"brace", "}"}, {"", "\n"}}},
      {"texts in a list are values; the comma after the list starts a key",
       R"({"A": [".log", ".txt"], "B": 1})",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "A"}, {"kq", "\""}, {"colon", ":"}, {"", " "},
        {"bracket", "["}, {"vq", "\""}, {"vt", ".log"}, {"vq", "\""}, {"comma", ","}, {"", " "}, {"vq", "\""},
        {"vt", ".txt"}, {"vq", "\""}, {"bracket", "]"}, {"comma", ","}, {"", " "}, {"kq", "\""}, {"kt", "B"},
        {"kq", "\""}, {"colon", ":"}, {"", " "}, {"num", "1"}, {"brace", "}"}, {"", "\n"}}},
      {"numbers are one token; a lone dash is bare",
       "[-1, 1e3, -, 2.5E-3]",
       {{"ln", "    1 │ "}, {"bracket", "["}, {"num", "-1"}, {"comma", ","}, {"", " "}, {"num", "1e3"},
        {"comma", ","}, {"", " -"}, {"comma", ","}, {"", " "}, {"num", "2.5E-3"}, {"bracket", "]"}, {"", "\n"}}},
      {"literals, and words that only start like one",
       "[true, false, null, nullable, tru]",
       {{"ln", "    1 │ "}, {"bracket", "["}, {"bool", "true"}, {"comma", ","}, {"", " "}, {"bool", "false"},
        {"comma", ","}, {"", " "}, {"null", "null"}, {"comma", ","}, {"", " "}, {"null", "null"},
        {"", "able"}, {"comma", ","}, {"", " tru"}, {"bracket", "]"}, {"", "\n"}}},
      {"characters beyond ASCII are kept",
       R"({"é": "ü📦"})",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "é"}, {"kq", "\""}, {"colon", ":"}, {"", " "},
        {"vq", "\""}, {"vt", "ü📦"}, {"vq", "\""}, {"brace", "}"}, {"", "\n"}}},
      {"an escape at the end of a line escapes the next line's first character",
       "{\"a\": \"x\\\n\"y\"}",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "a"}, {"kq", "\""}, {"colon", ":"}, {"", " "},
        {"vq", "\""}, {"vt", "x"}, {"esc", "\\"}, {"", "\n"}, {"ln", "    2 │ "}, {"esc", "\""}, {"vt", "y"},
        {"vq", "\""}, {"brace", "}"}, {"", "\n"}}},
      {"the key state carries over lines",
       "{\n  \"k\":\n  [1],\n  \"n\": 2\n}",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"", "\n"}, {"ln", "    2 │ "}, {"", "  "}, {"kq", "\""}, {"kt", "k"},
        {"kq", "\""}, {"colon", ":"}, {"", "\n"}, {"ln", "    3 │ "}, {"", "  "}, {"bracket", "["}, {"num", "1"},
        {"bracket", "]"}, {"comma", ","}, {"", "\n"}, {"ln", "    4 │ "}, {"", "  "}, {"kq", "\""}, {"kt", "n"},
        {"kq", "\""}, {"colon", ":"}, {"", " "}, {"num", "2"}, {"", "\n"}, {"ln", "    5 │ "}, {"brace", "}"},
        {"", "\n"}}},
      {"an object in a list has keys; the list's texts stay values",
       R"({"R": [{"M": ["a"]}, {"K": 1}]})",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "R"}, {"kq", "\""}, {"colon", ":"}, {"", " "},
        {"bracket", "["}, {"brace", "{"}, {"kq", "\""}, {"kt", "M"}, {"kq", "\""}, {"colon", ":"}, {"", " "},
        {"bracket", "["}, {"vq", "\""}, {"vt", "a"}, {"vq", "\""}, {"bracket", "]"}, {"brace", "}"},
        {"comma", ","}, {"", " "}, {"brace", "{"}, {"kq", "\""}, {"kt", "K"}, {"kq", "\""}, {"colon", ":"},
        {"", " "}, {"num", "1"}, {"brace", "}"}, {"bracket", "]"}, {"brace", "}"}, {"", "\n"}}},
      {"closers before openers drive the depths below zero: no keys",
       R"(]]}{"a": 1})",
       {{"ln", "    1 │ "}, {"bracket", "]]"}, {"brace", "}{"}, {"vq", "\""}, {"vt", "a"}, {"vq", "\""},
        {"colon", ":"}, {"", " "}, {"num", "1"}, {"brace", "}"}, {"", "\n"}}},
      {"a broken UTF-8 sequence never swallows the quote after it",
       "{\"a\xC3\": \xE2\x82}",
       {{"ln", "    1 │ "}, {"brace", "{"}, {"kq", "\""}, {"kt", "a\xC3"}, {"kq", "\""}, {"colon", ":"},
        {"", " \xE2\x82"}, {"brace", "}"}, {"", "\n"}}},
      {"carriage returns are ordinary characters",
       "{}\r\n\r\n",
       {{"ln", "    1 │ "}, {"brace", "{}"}, {"", "\r\n"}, {"ln", "    2 │ "}, {"", "\r\n"}, {"ln", "    3 │ "},
        {"", "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing roles instead of escape codes keeps these cases valid when the display's colours
    // change; the codes themselves are pinned by the next test.
    EXPECT_EQ(decode(highlightJSON(c.text, kMarkers)), c.expected);
  }
}

TEST_F(ShowConfigTest, EveryCharacterOfATextIsItsOwnToken) {
  console::setColorEnabled(true);
  // Compared raw, because decode would join the pieces. "a" and "b" each carry their own colour
  // and reset, while the four-byte emoji stays whole as one token. The colon and the value's
  // quotes have the reset sequence itself as their colour, so they show in the terminal's default.
  EXPECT_EQ(highlightJSON(R"({"ab": "📦"})", kConfigDisplayPalette),
            "\033[90m    1 │ \033[0m\033[33m{\033[0m\033[33m\"\033[0m\033[38;5;208ma\033[0m\033[38;5;208mb\033[0m"
            "\033[33m\"\033[0m\033[0m:\033[0m \033[0m\"\033[0m\033[93m📦\033[0m\033[0m\"\033[0m\033[33m}\033[0m\n");
}

// Whatever the input, every byte comes out as stored, framed by the numbers.
TEST_F(ShowConfigTest, HostileInputIsShownAsStored) {
  // Add no text holding '<' here, since decode would take it for a marker. The last entry passes
  // its length, 5, because a string built from the bare literal would stop at the NUL after "nul".
  const std::string cases[] = {
      "",
      "\n",
      "-",
      "{{{{[[[[\"",
      "}}}]]]\"\\",
      "\"unterminated\\",
      "\xFF\xFE\xC3\xE2\x82\xF0\x9F\x93 \xED\xA0\x80 \xC0\xAF",
      "{\"a\":1}\r\n{\"b\":\"\\\r\n\"}\r\n",
      "1e+e-.-9 -x --1 truefalsenull nul fals",
      std::string("nul\0l", 5),
  };
  for (const std::string& text : cases) {
    // PrintToString escapes control characters, so a failing case can be recognised in the test
    // log.
    SCOPED_TRACE(::testing::PrintToString(text));
    console::setColorEnabled(false);
    EXPECT_EQ(highlightJSON(text, kConfigDisplayPalette), numbered(text));
    console::setColorEnabled(true);
    // Roles are dropped and the pieces put together again. What is left must equal the uncoloured
    // display, which shows that colouring neither loses, adds nor reorders a byte.
    std::string shown;
    for (const auto& [role, piece] : decode(highlightJSON(text, kMarkers))) shown += piece;
    EXPECT_EQ(shown, numbered(text));
  }
}

// Ten MiB on one line: every rule looks ahead a bounded distance or consumes
// what it scans, so the highlighter is linear in the text. The line mixes
// all token kinds, then ends in one long number and a long run of dashes
// (each dash looks at the next character only).
TEST_F(ShowConfigTest, HugeSingleLineIsShownWhole) {
  console::setColorEnabled(false);
  constexpr std::size_t kMiB = 1u << 20;
  // Both strings in the pattern are closed, the first after an escaped quote and the second after
  // an escaped backslash. However often it repeats, the digits and dashes appended later stand
  // outside a string.
  const std::string_view pattern = R"({"k\"": [-1e5, tru, "x\\", nul, - ]]}}-)";
  std::string text;
  text.reserve(10 * kMiB);
  while (text.size() < 6 * kMiB) text += pattern;
  // The loop above passes 6 MiB by less than one pattern. With 2 MiB of digits added, just under 2
  // MiB remains for the dashes, so the subtraction below cannot go under zero.
  text.append(2 * kMiB, '7');
  text.append(10 * kMiB - text.size(), '-');
  ASSERT_EQ(text.size(), 10 * kMiB);
  const std::string out = highlightJSON(text, kConfigDisplayPalette);
  // Checked first and fatally, so that a wrong length is reported as two numbers before the ten
  // MiB texts are compared. The sum works because the text is a single line: numbered("") is the
  // 10-byte prefix plus a newline, 11 bytes in all.
  ASSERT_EQ(out.size(), numbered("").size() + text.size());
  EXPECT_EQ(out, numbered(text));
}

TEST_F(ShowConfigTest, ConfigValueIsFoundAgainInTheRawArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // Arguments are tried from left to right, and the name matches in any case after "--", "-", "/"
  // or no prefix. Only the first '=' splits, so "Config=/a=B" gives "/a=B". For {"config=",
  // "--config", "/x"} the first argument has nothing after its '=' and is passed over; the second
  // then takes "/x".
  const Case cases[] = {
      {"upper-case option with =", {"-t", "--CONFIG=/srv/Cfg.json"}, "/srv/Cfg.json"},
      {"slash form with a separate value", {"/config", "/srv/cfg.json"}, "/srv/cfg.json"},
      {"bare form", {"config=/srv/cfg.json"}, "/srv/cfg.json"},
      {"value keeps its case and its = signs", {"Config=/a=B"}, "/a=B"},
      {"separate value taken whatever it looks like", {"-config", "--show-config"}, "--show-config"},
      {"name last: no value", {"--show-config", "-config"}, ""},
      {"empty value after = does not match; a later one does", {"config=", "--config", "/x"}, "/x"},
      {"first match wins", {"config=/a", "config=/b"}, "/a"},
      {"longer names do not match", {"--configs=/a", "--config-file", "/b"}, ""},
      {"nothing given", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configValueFromArgs(c.args), c.expected);
  }
}

// Sets environment variables and the working directory for one test and
// puts them back afterwards.
class ScopedPlace {
 public:
  ScopedPlace(const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd)
      : env_(env), cwd_(fs::current_path()) {
    // The member initialisers have already run, so the old directory is saved before this change.
    // If the new one cannot be entered this throws, and the environment member is still destroyed.
    fs::current_path(cwd);
  }
  // The directory goes back first, then env_ is destroyed, as members go after the destructor's
  // body. A ScopedPlace local to a test ends before the fixture's dir_, so the process has left
  // the temporary folder by the time that goes.
  ~ScopedPlace() { fs::current_path(cwd_); }

 private:
  testing::EnvScope env_;
  // The directory to return to, not the one the test works in.
  fs::path cwd_;
};

// The same path as the first place in the expected list when the system-wide folder is /etc. No
// environment variable of the tests redirects it, hence the check in SetUp.
constexpr std::string_view kRootCandidate = "/etc/tez-log-rotation/tez-log-rotation.json";

// Gives each test an empty home and an empty working directory, which a ScopedPlace then makes
// current. Two of the four places searched can be steered this way; the system-wide one and the
// executable's folder belong to the machine.
class ConfigDisplayTest : public ShowConfigTest {
 protected:
  void SetUp() override {
    console::setColorEnabled(false);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
    // fs::current_path resolves links, as the working directory reads back.
    work_ = fs::canonical(dir_ / "work").string();
    // Both places rank before the working directory, so a file there would be found instead of the
    // one a test writes. Skipping in SetUp keeps the test body from running, and an installed copy
    // does not show up as a failure.
    if (fs::exists(kRootCandidate) || fs::exists(platform::executableDir() + "/tez-log-rotation.json")) {
      GTEST_SKIP() << "a configuration file on this machine would be found first";
    }
  }
  testing::TempDir dir_;
  // Kept as text because the tests compare it with the paths in the display character by
  // character.
  std::string work_;
};

// The display when no file is found: the four places searched, in order.
std::string placesSearched(std::string_view systemWide, std::string_view home, std::string_view work) {
  // Adjacent literals form one format string, so the arguments must follow the printed order:
  // system-wide, home, executable's folder, working directory. The third is asked from the
  // platform at run time because it depends on where the test binary lies.
  return fmt::format(
      "\n [ ℹ  Info    ]  No config file found in standard locations.\n"
      " [ ℹ  Info    ]  Searched in:\n"
      "                 1. {}/tez-log-rotation/tez-log-rotation.json\n"
      "                 2. {}/.config/tez-log-rotation/tez-log-rotation.json\n"
      "                 3. {}/tez-log-rotation.json\n"
      "                 4. {}/tez-log-rotation.json\n"
      "\n [ 💡 Tip     ]  Use --create-config to generate a default config file.\n\n",
      systemWide, home, platform::executableDir(), work);
}

// The frame above a found file's lines, without colour.
std::string fileFrame(std::string_view path, std::string_view source) {
  // Stops after the source line. The rules and numbered lines are added by each test, since their
  // width depends on the columns it asks for.
  return fmt::format(
      "\n ╔═══════════════════════════════════════════════════════════════════════╗\n"
      " ║                    📄 Configuration File                              ║\n"
      " ╚═══════════════════════════════════════════════════════════════════════╝\n"
      "\n [ 📂 Location ]  {}\n"
      " [ 🔍 Source   ]  {}\n",
      path, source);
}

TEST_F(ConfigDisplayTest, NothingFoundListsThePlacesSearched) {
  // ProgramData is listed as std::nullopt so that /etc heads the list even on a machine whose
  // environment has that variable.
  ScopedPlace place({{"HOME", (dir_ / "home").string()}, {"ProgramData", std::nullopt}}, work_);
  const std::optional<ConfigLocation> location = findConfigPath(configValueFromArgs({}), platform::realFileSystem());
  ASSERT_FALSE(location.has_value());
  const ConfigDisplay display = renderConfigDisplay(location, 80, platform::realFileSystem());
  EXPECT_TEXT_EQ(placesSearched("/etc", (dir_ / "home").string(), work_), display.console);
  // The log gets less than the console: the notice and the tip, without the list of places. Its
  // entries also differ in line ends, the first having none and the second one newline.
  EXPECT_EQ(display.logMessages,
            (std::vector<std::string>{"\n [ ℹ  Info    ]  No config file found in standard locations.",
                                      "\n [ 💡 Tip     ]  Use --create-config to generate a default config file.\n"}));
}

TEST_F(ConfigDisplayTest, ProgramDataPlaceIsListedFirstWhenSet) {
  // This folder is not created: a place is listed whether it exists or not. Passing std::nullopt
  // below leaves out the search, so the list has to come from the environment as it is while
  // rendering.
  const std::string programData = (dir_ / "pd").string();
  ScopedPlace place({{"HOME", (dir_ / "home").string()}, {"ProgramData", programData}}, work_);
  const ConfigDisplay display = renderConfigDisplay(std::nullopt, 80, platform::realFileSystem());
  // The ProgramData place takes the system-wide place's rank.
  EXPECT_TEXT_EQ(placesSearched(programData, (dir_ / "home").string(), work_), display.console);
}

TEST_F(ConfigDisplayTest, FoundFileIsShownNumberedBetweenRules) {
  ScopedPlace place({{"HOME", (dir_ / "home").string()}, {"ProgramData", std::nullopt}}, work_);
  // The working directory is the last of the four places, so finding this file also shows that the
  // earlier ones were passed over. The text has no final newline, yet the last line below is shown
  // with one.
  testing::writeFile(fs::path(work_) / "tez-log-rotation.json", "{\n  \"WorkerCount\": 4\n}");
  const std::optional<ConfigLocation> location = findConfigPath(configValueFromArgs(std::vector<std::string>{"--show-config"}), platform::realFileSystem());
  ASSERT_TRUE(location.has_value());
  const std::string path = work_ + "/tez-log-rotation.json";
  // At 20 columns a rule is 6 dashes, the junction and 13 more dashes: 6 + 1 + 13 = 20.
  const ConfigDisplay display = renderConfigDisplay(location, 20, platform::realFileSystem());
  const std::string frame = fileFrame(path, "Auto-discovered in standard locations");
  EXPECT_TEXT_EQ(frame +
                     "\n──────┬─────────────\n"
                     "    1 │ {\n"
                     "    2 │   \"WorkerCount\": 4\n"
                     "    3 │ }\n"
                     "──────┴─────────────\n",
                 display.console);
  // The log names the file and how it was found, but does not receive its content.
  EXPECT_EQ(display.logMessages, (std::vector<std::string>{"\n [ 📂 Location ]  " + path,
                                                           " [ 🔍 Source   ]  Auto-discovered in standard locations"}));

  // A final newline shows as an empty last line.
  testing::writeFile(path, "{}\n");
  // The same location is rendered again after the rewrite, so this also shows that the file is
  // read on each call.
  EXPECT_TEXT_EQ(frame + "\n──────┬─────────────\n    1 │ {}\n    2 │ \n──────┴─────────────\n",
                 renderConfigDisplay(location, 20, platform::realFileSystem()).console);
}

TEST_F(ConfigDisplayTest, NamedFileIsShownFromAnyFormOfTheOption) {
  const fs::path file = dir_ / "named.json";
  testing::writeFile(file, "{}");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--CONFIG=" + file.string()},
                                               std::vector<std::string>{"/config", file.string()},
                                               std::vector<std::string>{"config=" + file.string()}}) {
    SCOPED_TRACE(args.front());
    const ConfigDisplay display = renderConfigDisplay(findConfigPath(configValueFromArgs(args), platform::realFileSystem()), 80, platform::realFileSystem());
    // 80 columns less the 7 taken by the six dashes and the junction leaves 73.
    const std::string rule = console::repeat("─", 73);
    EXPECT_TEXT_EQ(fileFrame(file.string(), "Command-line via --config argument") + "\n──────┬" + rule +
                       "\n    1 │ {}\n──────┴" + rule + "\n",
                   display.console);
  }
}

TEST_F(ConfigDisplayTest, RulesFollowTheTerminalWidth) {
  const fs::path file = dir_ / "c.json";
  testing::writeFile(file, "{}");
  const ConfigLocation location{file.string(), LocationSource::configOption};
  struct Case {
    const char* name;
    std::optional<int> columns;
    int dashes;
  };
  // The tail is the width less 7: 120 gives 113 and 7 gives 0. A width of 3 would give -4 and has
  // to end at 0 as well, so the rule is never shorter than its first seven characters.
  const Case cases[] = {{"no terminal: 80 assumed", std::nullopt, 73},
                        {"wide", 120, 113},
                        {"exactly seven", 7, 0},
                        {"narrower than seven", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = renderConfigDisplay(location, c.columns, platform::realFileSystem()).console;
    std::string tail;
    for (int i = 0; i < c.dashes; ++i) tail += "─";
    // The newlines on both sides pin the exact length; without the last one, a rule that is too
    // long would match too.
    EXPECT_NE(out.find("\n──────┬" + tail + "\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\n──────┴" + tail + "\n"));
  }
}

TEST_F(ConfigDisplayTest, UnreadableNamedFileGivesOneErrorLine) {
  const fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string cause;
  };
  // The first two causes are the system's own error texts, the last two come from a check of the
  // file type. All four have to end in the same one-line form.
  const Case cases[] = {
      {"missing", (dir_ / "missing.json").string(), "No such file or directory"},
      {"directory", dir_.path().string(), "Is a directory"},
      // Never opened: a FIFO would wait for a writer, a device never ends.
      {"fifo", fifo.string(), "not a regular file"},
      {"device", "/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigDisplay display = renderConfigDisplay(ConfigLocation{c.path, LocationSource::configOption}, 80, platform::realFileSystem());
    const std::string line = "\n [ ✖  Error   ]  Failed to read config file: " + c.path + ": " + c.cause + "\n";
    // The console gets one more newline than the log, which leaves a blank line after the message.
    // No frame or rule may come before the error.
    EXPECT_EQ(display.console, line + "\n");
    EXPECT_EQ(display.logMessages, std::vector<std::string>{line});
  }
}

TEST_F(ConfigDisplayTest, ColoursOfTheFrameAndLines) {
  console::setColorEnabled(true);
  const fs::path file = dir_ / "c.json";
  testing::writeFile(file, "{}");
  const std::string found = renderConfigDisplay(ConfigLocation{file.string(), LocationSource::configOption}, 10, platform::realFileSystem()).console;
  const std::string frameRule = console::repeat("═", 71);
  // Doubled braces are fmt's way to write a literal brace, so the coloured `{{` stands for one `{`
  // of the file. The title row fills the 71 columns between the corners: 1 space, 19 spaces, the
  // emoji at 2, 1 space, 18 letters and space of the title, 29 spaces and 1 space. The width of 10
  // leaves 3 dashes after the junction.
  EXPECT_TEXT_EQ(fmt::format("\033[1m\033[34m\n ╔{0}╗\033[0m\n"
                             "\033[1m\033[34m ║ \033[0m\033[44m\033[97m                   📄 Configuration File{1}"
                             "\033[0m\033[1m\033[34m ║\033[0m\n"
                             "\033[1m\033[34m ╚{0}╝\033[0m\n"
                             "\033[32m\033[1m\n [ 📂 Location ]  \033[0m{2}\n"
                             "\033[32m\033[1m [ 🔍 Source   ]  \033[0mCommand-line via --config argument\n"
                             "\n\033[90m\033[1m──────┬───\033[0m\n"
                             "\033[90m    1 │ \033[0m\033[33m{{\033[0m\033[33m}}\033[0m\n"
                             "\033[90m\033[1m──────┴───\033[0m\n",
                             frameRule, std::string(29, ' '), file.string()),
                 found);

  const std::string missing =
      renderConfigDisplay(ConfigLocation{(dir_ / "none").string(), LocationSource::configOption}, 10, platform::realFileSystem()).console;
  // Only the coloured start is compared, as the path and the system's cause follow it and the
  // plain wording has its own test above.
  EXPECT_TRUE(missing.starts_with("\033[31m\033[1m\n [ ✖  Error   ]  \033[0m\033[33mFailed to read config file: \033[0m"));

  ScopedPlace place({{"HOME", (dir_ / "home").string()}, {"ProgramData", std::nullopt}}, work_);
  const std::string none = renderConfigDisplay(std::nullopt, 10, platform::realFileSystem()).console;
  // Start and end are checked apart because the places between them hold paths of this machine and
  // this run.
  EXPECT_TRUE(none.starts_with("\033[36m\033[1m\n [ ℹ  Info    ]  \033[0m\033[33mNo config file found in standard "
                               "locations.\033[0m\n\033[36m\033[1m [ ℹ  Info    ]  \033[0m\033[1mSearched in:\033[0m\n"
                               "\033[33m                 1. \033[0m/etc/"));
  EXPECT_TRUE(none.ends_with("\033[32m\033[1m\n [ 💡 Tip     ]  \033[0mUse \033[33m--create-config\033[0m to generate a "
                             "default config file.\n\n"));
}

}  // namespace
}  // namespace tez::config
