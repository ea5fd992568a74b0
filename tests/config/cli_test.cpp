// SPDX-License-Identifier: Apache-2.0
#include "config/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/color.h"
#include "console/layout.h"
#include "platform/terminal.h"
#include "support/output_capture.h"

namespace tez::config {
namespace {

using Args = std::vector<std::string>;
using Check = std::function<void(const ParsedCommandLine&)>;
using testing::CaptureTarget;
using testing::OutputCapture;
using tez::testing::StdStream;

// Sets the colour switch for one test and puts it back afterwards.
class ColorGuard {
 public:
  // The member initialiser reads the current switch before the body overwrites it. If the two ran
  // the other way round, the guard would save its own setting and restore nothing.
  explicit ColorGuard(bool on) : saved_(console::colorEnabled()) { console::setColorEnabled(on); }
  // Runs at scope exit, including when a fatal assertion returns early from the test, so a colour
  // setting cannot leak into the next test. Nested guards unwind in reverse order, each putting
  // back what it found.
  ~ColorGuard() { console::setColorEnabled(saved_); }
  // A copy would write the saved value back a second time, possibly after another guard had
  // changed the switch, so copying is ruled out.
  ColorGuard(const ColorGuard&) = delete;
  ColorGuard& operator=(const ColorGuard&) = delete;

 private:
  // The switch as it stood before this guard, not the value the guard was given.
  bool saved_;
};

// Adds a newline after every line, the last one included. The box formatter's first line starts
// with a newline and its last line ends with one, so the joined box has a blank line above it and
// one below.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Pins the option table row by row: the spellings and their order, the agreement between an
// option's kind and the type it writes to, and the pairing of options with config fields. A new
// option needs a new row here at the same position.
TEST(OptionTable, NamesKindsAndFieldsInDefinitionOrder) {
  // Row i must equal the names of table entry i, in order. The first nine rows are mode switches,
  // and the two after them are the config path options. The rest begin with a config field's name,
  // and some add a dashed alias.
  const std::vector<std::vector<std::string_view>> names = {
      {"?", "h", "help", "usage"},
      {"v", "ver", "version"},
      {"a", "about"},
      {"V", "vv", "verbose"},
      {"t", "test", "dry-run"},
      {"create-config", "createconfig"},
      {"show-config", "showconfig"},
      {"no-color", "nocolor"},
      {"force-color", "forcecolor", "color"},
      {"config"},
      {"config-dir"},
      {"LogsDir"},
      {"LogFilePath"},
      {"CompressMethod"},
      {"CompressLevel"},
      {"CompressAfterDays"},
      {"DeleteAfterDays"},
      {"WorkerCount"},
      {"CompressFileTypes"},
      {"DeleteFileTypes"},
      {"OverlapPolicy"},
      {"PostCompressDeleteDays"},
      {"RotateSizeMB"},
      {"RotateMaxBackups"},
      {"RotateMaxAgeDays"},
      {"RotateCompress"},
      {"FailureExitCode"},
      {"ReportJson", "report-json"},
      {"MetricsFile", "metrics-file"},
      {"MaxTotalSizeMB"},
      {"MinFreePercent"},
      {"MinKeepDays"},
      {"ExcludePatterns"},
      {"RemoveEmptyDirs"},
      {"NetworkQuietMinutes"},
      {"KeepNewest"},
      {"AgeFrom"},
  };
  const auto table = optionTable();
  // Fatal on purpose: the loop below indexes names with the table's positions, so a longer table
  // would read past the end.
  ASSERT_EQ(table.size(), names.size());
  // The index expected of the next option that has a field. It advances only for those options, so
  // switches and path options may stand between them without upsetting the count.
  std::size_t nextField = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionSpec& spec = table[i];
    SCOPED_TRACE(std::string(spec.names.front()));
    EXPECT_EQ(std::vector<std::string_view>(spec.names.begin(), spec.names.end()), names[i]);
    EXPECT_FALSE(spec.description.empty());
    // The kind decides whether the next argument is taken; the target type,
    // or the member of the field, must agree with it.
    const auto memberIs = [&]<class T>() {
      // An option without a field gives false here. Otherwise the field's entry in kFieldMembers
      // is a variant over member pointers, and the alternative it holds tells the type of that
      // Config member.
      return spec.field && std::holds_alternative<T Config::*>(kFieldMembers[static_cast<std::size_t>(*spec.field)]);
    };
    // A boolean can live in two places, either as a mode switch or as a boolean config field such
    // as RotateCompress, so both count.
    const bool boolTarget =
        std::holds_alternative<bool ModeSwitches::*>(spec.target) || memberIs.template operator()<bool>();
    // The comparison works in both directions: a Switch that writes to a non-boolean fails, and so
    // does a boolean target whose option would swallow the next argument.
    EXPECT_EQ(spec.kind == OptionKind::Switch, boolTarget);
    EXPECT_EQ(spec.kind == OptionKind::Integer, memberIs.template operator()<std::int64_t>());
    if (spec.field) {
      // Field options follow the record's order and carry the field's name.
      EXPECT_EQ(static_cast<std::size_t>(*spec.field), nextField++);
      // Only the first spelling has to match the field name; later ones are free aliases, as with
      // ReportJson and report-json.
      EXPECT_EQ(spec.names.front(), kFieldNames[static_cast<std::size_t>(*spec.field)]);
    }
  }
  // Since the loop demanded 0, 1, 2 and so on, ending at kFieldCount proves that every field has
  // exactly one option.
  EXPECT_EQ(nextField, kFieldCount);
  // Row 2 is the about option. Its extra name "info" belongs to the bare form alone: the word INFO
  // selects about, while -info is rejected as an undefined flag.
  EXPECT_EQ(table[2].bareNames.size(), 1u);
  EXPECT_EQ(table[2].bareNames.front(), "info");
  EXPECT_EQ(table[0].description, "Display help");
  EXPECT_EQ(table[20].description,
            "What to do with overlapped file types {compress_wins | delete_wins | skip | compress_then_delete}");
}

// The prescan looks only for the two colour switches, ignoring case. The comparison covers all
// that is left after the leading dashes and slashes, so "--color=true" does not count even though
// the option parser knows the name.
TEST(ColorPrescan, MatchesWholeArgumentsAfterStrippingDashesAndSlashes) {
  struct Case {
    const char* name;
    Args args;
    bool noColor;
    bool forceColor;
  };
  // In "-/-/forcecolor" the leading run mixes both characters and is removed as a whole. When both
  // switches are present both are reported, and the prescan does not choose between them.
  const Case cases[] = {
      {"nothing", {}, false, false},
      {"upper-case double dash", {"--NO-COLOR"}, true, false},
      {"slash form", {"/nocolor"}, true, false},
      {"single dash mixed case", {"-Color"}, false, true},
      {"force-color", {"force-color"}, false, true},
      {"mixed dashes and slashes", {"-/-/forcecolor"}, false, true},
      {"value attached is neither", {"--color=true", "--no-color=true"}, false, false},
      {"both are independent", {"nocolor", "--color"}, true, true},
      {"spelling must match", {"--no-colour", "colors"}, false, false},
      {"inside a value does not count", {"-LogsDir", "x"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ColorSwitches result = colorPrescan(c.args);
    EXPECT_EQ(result.noColor, c.noColor);
    EXPECT_EQ(result.forceColor, c.forceColor);
  }
}

// Lowering makes long names case-insensitive while keeping -V (verbose) apart from -v (version),
// which is why one-character names are left alone. The name runs from the leading dashes to the
// first =, and the text after that = keeps its case.
TEST(NormalizeFlagArgs, LowersNamesOfTwoOrMoreCharactersOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // In "-Ab=CD" the name "Ab" has two characters and becomes "ab", while "CD" stays. In "-A=B" the
  // name is a single character, so nothing changes. Arguments without a leading dash pass through
  // untouched, and so do those with no name after the dashes.
  const Case cases[] = {
      {"-LogsDir=D:\\Logs", "-logsdir=D:\\Logs"},
      {"--LogsDir=A=B", "--logsdir=A=B"},
      {"-VV", "-vv"},
      {"--VERBOSE", "--verbose"},
      {"-V", "-V"},
      {"--V=true", "--V=true"},
      {"-A=B", "-A=B"},
      {"-Ab=CD", "-ab=CD"},
      {"-Old", "-old"},  // a value given apart is lowered like a name
      {"---ABC", "---abc"},
      {"LogsDir=X", "LogsDir=X"},
      {"/HElp", "/HElp"},
      {"-", "-"},
      {"--", "--"},
      {"-=X", "-=X"},
      {"--=Abc", "--=Abc"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalizeFlagArgs(Args{c.input}), Args{c.expected});
  }
  // Each argument is treated on its own, with no knowledge of which option takes a value. "-Old"
  // is therefore lowered although it follows -LogsDir, while "X" has no dash and keeps its case.
  EXPECT_EQ(normalizeFlagArgs(Args{"-LogsDir", "-Old", "X"}), (Args{"-logsdir", "-old", "X"}));
}

// Rows that parse without an error; the check looks at what they set.
void runAcceptedCases(const std::vector<std::tuple<const char*, Args, Check>>& cases) {
  for (const auto& [name, args, check] : cases) {
    SCOPED_TRACE(name);
    const CommandLine result = parseCommandLine(args);
    // Not fatal, so the row's check still runs after an unexpected error and shows how far parsing
    // got.
    EXPECT_EQ(result.errorText, std::nullopt);
    check(result.parsed);
  }
}

// Covers arguments read by the option parser: case handling, attached and separate values,
// repeated options, and the record of which names were passed. The last rows show where it stops
// and the bare form takes over.
TEST(OptionForm, SetsSwitchesAndValues) {
  runAcceptedCases({
      {"-V is verbose",
       {"-V"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.verbose);
         EXPECT_FALSE(p.modes.version);
       }},
      {"-v is version",
       {"-v"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.version);
         EXPECT_FALSE(p.modes.verbose);
       }},
      {"-VV", {"-VV"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.verbose); }},
      {"--VERBOSE", {"--VERBOSE"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.verbose); }},
      {"--V=true", {"--V=true"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.verbose); }},
      {"-V=false sets it false",
       {"-V", "-V=false"},
       [](const ParsedCommandLine& p) {
         // The options are applied in order, so the second one undoes the first. The name still
         // counts as passed, because that record says an option was given and not what value it
         // ended with.
         EXPECT_FALSE(p.modes.verbose);
         EXPECT_TRUE(p.isFlagPassed("V"));
       }},
      {"help aliases",
       {"-?", "--usage"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.help);
         // Passed names are recorded by the spelling used, not by option: -? and --usage are both
         // noted, while h is not, although all three set the same help switch.
         EXPECT_TRUE(p.isFlagPassed("?"));
         EXPECT_TRUE(p.isFlagPassed("usage"));
         EXPECT_FALSE(p.isFlagPassed("h"));
       }},
      {"-HELP", {"-HELP"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.help); }},
      {"test, about and modes",
       {"--dry-run", "-a", "--CreateConfig", "-show-config", "-nocolor", "-color"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.test);
         EXPECT_TRUE(p.modes.about);
         EXPECT_TRUE(p.modes.createConfig);
         EXPECT_TRUE(p.modes.showConfig);
         // Parsing keeps both colour switches when both are given; neither one clears the other.
         EXPECT_TRUE(p.modes.noColor);
         EXPECT_TRUE(p.modes.forceColor);
       }},
      {"boolean spellings",
       {"-t=T", "-a=0"},
       [](const ParsedCommandLine& p) {
         // A switch accepts short boolean spellings after the =, here T for true and 0 for false.
         EXPECT_TRUE(p.modes.test);
         EXPECT_FALSE(p.modes.about);
       }},
      {"text option takes the next argument",
       {"-LogsDir", "D:\\logs"},
       [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.values.text(Field::LogsDir), "D:\\logs");
         // The argument was lowered before parsing, yet the lookup answers to the table's spelling
         // as well as to the lower-case one.
         EXPECT_TRUE(p.isFlagPassed("LogsDir"));
         EXPECT_TRUE(p.isFlagPassed("logsdir"));
       }},
      {"double dash with =",
       {"--logsdir=D:\\logs"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "D:\\logs"); }},
      {"a dash value is taken and lowered",
       {"-LogsDir", "-Old"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "-old"); }},
      {"value keeps = and case",
       {"-LogsDir=C:\\A=B"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "C:\\A=B"); }},
      {"config path",
       {"-config", "/etc/x.json"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.configPath, "/etc/x.json"); }},
      {"integer bases and signs",
       {"-CompressLevel=0x1F", "-WorkerCount", "-0b101", "-RotateSizeMB=-1"},
       [](const ParsedCommandLine& p) {
         // The prefix selects the base: 0x1F is 1*16 + 15 = 31, and -0b101 is -(4 + 1) = -5. The
         // second one also shows that an integer option takes the next argument even when it
         // starts with a dash.
         EXPECT_EQ(p.values.integer(Field::CompressLevel), 31);
         EXPECT_EQ(p.values.integer(Field::WorkerCount), -5);
         EXPECT_EQ(p.values.integer(Field::RotateSizeMB), -1);
       }},
      {"later value wins",
       {"-LogsDir=a", "--LOGSDIR=b"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "b"); }},
      {"RotateCompress given false",
       {"-RotateCompress=false"},
       [](const ParsedCommandLine& p) {
         // An explicit false is a value in its own right, distinct from nullopt. That difference
         // lets a later override turn off a setting whose base value is true.
         EXPECT_EQ(p.values.flag(Field::RotateCompress), false);
         EXPECT_TRUE(p.isFlagPassed("RotateCompress"));
       }},
      {"nothing given",
       {},
       [](const ParsedCommandLine& p) {
         // Without any argument the field stays nullopt and not false, so an untouched switch
         // cannot be mistaken for one that was turned off.
         EXPECT_EQ(p.values.flag(Field::RotateCompress), std::nullopt);
         EXPECT_FALSE(p.isFlagPassed("RotateCompress"));
         EXPECT_FALSE(p.isFlagPassed("CompressLevel"));
         EXPECT_TRUE(p.passedNames.empty());
       }},
      {"-- ends the options, the rest is bare",
       {"--", "-t"},
       [](const ParsedCommandLine& p) {
         // The option parser stops at "--" and leaves "-t" over. The bare form then strips the
         // dash and reads t as test, which is why the mode is set but no flag is recorded as
         // passed.
         EXPECT_TRUE(p.modes.test);
         EXPECT_FALSE(p.isFlagPassed("t"));
       }},
      {"a bare word ends the options, the bare form reads both",
       {"LogsDir=D:\\x", "-t"},
       [](const ParsedCommandLine& p) {
         // "LogsDir=D:\x" has no dash, so the option parser stops there and consumes nothing. Both
         // arguments go to the bare form, which sets the value without recording a passed flag.
         EXPECT_EQ(p.values.text(Field::LogsDir), "D:\\x");
         EXPECT_TRUE(p.modes.test);
         EXPECT_FALSE(p.isFlagPassed("LogsDir"));
       }},
  });
}

// Follows each error through both stages: the option parser's full message, then the shorter text
// kept for the error box. It also checks which arguments remain for the bare form.
TEST(OptionForm, ErrorTextsAndLeftOvers) {
  struct Case {
    Args args;
    std::string error;  // the parser's own text
    std::string box;    // what the error box shows
    // The arguments behind the failing one, in normalised form. A separate value that was already
    // taken is not among them.
    Args leftover;
  };
  // The box text is what follows the first ": " of the message. For the value ": " that separator
  // lies inside the quoted value itself, so the box text starts at the closing quote. An undefined
  // name is reported with one dash, lower-cased and without its value: "--Foo=1" gives "-foo".
  const Case cases[] = {
      {{"-H"}, "flag provided but not defined: -H", "-H", {}},
      {{"-foo"}, "flag provided but not defined: -foo", "-foo", {}},
      {{"--Foo=1"}, "flag provided but not defined: -foo", "-foo", {}},
      {{"-info"}, "flag provided but not defined: -info", "-info", {}},
      {{"-config"}, "flag needs an argument: -config", "-config", {}},
      {{"-CompressLevel=abc"}, "invalid value \"abc\" for flag -compresslevel: parse error", "parse error", {}},
      {{"-WorkerCount=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -workercount: value out of range", "value out of range", {}},
      {{"-V=yes"}, "invalid boolean value \"yes\" for -V: parse error", "parse error", {}},
      {{"-V=a\tb"}, "invalid boolean value \"a\\tb\" for -V: parse error", "parse error", {}},
      {{"-V=: "}, "invalid boolean value \": \" for -V: parse error", "\" for -V: parse error", {}},
      {{"---x"}, "bad flag syntax: ---x", "---x", {}},
      {{"-=x"}, "bad flag syntax: -=x", "-=x", {}},
      {{"--=x"}, "bad flag syntax: --=x", "--=x", {}},
      // The first error stops the parser; what follows the failing option
      // (and its value) is left over.
      {{"-t", "-foo", "-V", "bar"}, "flag provided but not defined: -foo", "-foo", {"-V", "bar"}},
      {{"-CompressLevel", "abc", "t"}, "invalid value \"abc\" for flag -compresslevel: parse error", "parse error",
       {"t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ParsedCommandLine parsed;
    // Calls the option stage directly, because the full message and the leftovers are not part of
    // parseCommandLine's result. The arguments must be normalised first, as this stage expects
    // lower-case long names.
    const OptionFormResult form = parseOptionForm(normalizeFlagArgs(c.args), parsed);
    EXPECT_EQ(form.error, c.error);
    EXPECT_EQ(form.leftover, c.leftover);
    // Takes the raw arguments, since parseCommandLine does the normalising itself.
    EXPECT_EQ(parseCommandLine(c.args).errorText, c.box);
  }
}

// The parser stops at -foo and leaves "-t" and "bar". The bare form reads the first as test and
// would reject the second, but the earlier error is the one reported.
TEST(OptionForm, ParserErrorWinsButTheBareFormStillRuns) {
  const CommandLine result = parseCommandLine(Args{"-foo", "-t", "bar"});
  EXPECT_EQ(result.errorText, "-foo");
  EXPECT_TRUE(result.parsed.modes.test);
}

// The switch alone means true. "false" has no dash, so it ends the options and reaches the bare
// form, which does not know the word and reports it. The same pair without the dash is read by the
// bare form as a setting and its value.
TEST(OptionForm, SwitchNeverTakesTheNextArgument) {
  const CommandLine result = parseCommandLine(Args{"-RotateCompress", "false"});
  EXPECT_EQ(result.errorText, "false");
  EXPECT_EQ(result.parsed.values.flag(Field::RotateCompress), true);
  EXPECT_TRUE(result.parsed.isFlagPassed("RotateCompress"));
}

// Covers words without option syntax. Leading dashes and slashes are stripped; the rest is read
// either as a keyword or as a key whose value follows an = or stands in the next word.
TEST(BareForm, WordsAndSettings) {
  runAcceptedCases({
      {"H", {"H"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.help); }},
      {"/H", {"/H"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.help); }},
      {"/HElp", {"/HElp"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.help); }},
      {"/?", {"/?"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.help); }},
      {"T and A in either case",
       {"T", "/a"},
       [](const ParsedCommandLine& p) {
         // Single letters such as h, t and a work in either case here, unlike in the option form,
         // where -H is an undefined flag.
         EXPECT_TRUE(p.modes.test);
         EXPECT_TRUE(p.modes.about);
       }},
      {"/V is verbose",
       {"/V"},
       [](const ParsedCommandLine& p) {
         // V and v are the exception to the loose matching of letters, because they name two
         // different modes.
         EXPECT_TRUE(p.modes.verbose);
         EXPECT_FALSE(p.modes.version);
       }},
      {"v is version",
       {"v"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.version);
         EXPECT_FALSE(p.modes.verbose);
       }},
      {"info is about", {"INFO"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.about); }},
      {"keywords",
       {"usage", "ver", "VV", "dry-run", "createconfig", "/show-config", "nocolor", "color"},
       [](const ParsedCommandLine& p) {
         EXPECT_TRUE(p.modes.help);
         EXPECT_TRUE(p.modes.version);
         EXPECT_TRUE(p.modes.verbose);
         EXPECT_TRUE(p.modes.test);
         EXPECT_TRUE(p.modes.createConfig);
         EXPECT_TRUE(p.modes.showConfig);
         EXPECT_TRUE(p.modes.noColor);
         EXPECT_TRUE(p.modes.forceColor);
       }},
      {"key=value",
       {"LogsDir=D:\\logs"},
       [](const ParsedCommandLine& p) {
         EXPECT_EQ(p.values.text(Field::LogsDir), "D:\\logs");
         EXPECT_FALSE(p.isFlagPassed("LogsDir"));  // bare settings are not option form
       }},
      {"key then value",
       {"logsdir", "D:\\logs"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "D:\\logs"); }},
      {"split at the first =",
       {"LogsDir=C:\\a=b"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), "C:\\a=b"); }},
      {"empty value", {"LogsDir="}, [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.text(Field::LogsDir), ""); }},
      {"a key takes the next word whatever it is",
       {"logsdir", "-t"},
       [](const ParsedCommandLine& p) {
         // Once a key is recognised, the next word is its value even if it would be an option by
         // itself, so test is not switched on.
         EXPECT_EQ(p.values.text(Field::LogsDir), "-t");
         EXPECT_FALSE(p.modes.test);
       }},
      {"config=", {"config=my.json"}, [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.configPath, "my.json"); }},
      {"integer that does not read is ignored",
       {"compresslevel=abc", "workercount=1_000", "deleteafterdays=0x10"},
       [](const ParsedCommandLine& p) {
         // An unreadable integer leaves the field unset and raises no error, and reading goes on
         // with the next word. The option form would accept 1_000 and 0x10, and would report abc.
         EXPECT_EQ(p.values.integer(Field::CompressLevel), std::nullopt);
         EXPECT_EQ(p.values.integer(Field::WorkerCount), std::nullopt);
         EXPECT_EQ(p.values.integer(Field::DeleteAfterDays), std::nullopt);
       }},
      {"integer with sign and leading zeros",
       {"compresslevel=+7", "WorkerCount", "-003"},
       [](const ParsedCommandLine& p) {
         // A sign and leading zeros are fine in decimal: +7 reads as 7 and -003 as -3.
         EXPECT_EQ(p.values.integer(Field::CompressLevel), 7);
         EXPECT_FALSE(p.isFlagPassed("CompressLevel"));
         EXPECT_EQ(p.values.integer(Field::WorkerCount), -3);
       }},
      {"rotatecompress pair",
       {"RotateCompress", "false"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.flag(Field::RotateCompress), false); }},
      {"rotatecompress lower-cased",
       {"rotatecompress=TRUE"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.flag(Field::RotateCompress), true); }},
      {"rotatecompress other value ignored",
       {"rotatecompress=yes"},
       [](const ParsedCommandLine& p) { EXPECT_EQ(p.values.flag(Field::RotateCompress), std::nullopt); }},
      {"a lone - is skipped, not the end", {"-", "-t"}, [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.test); }},
      {"slashes and empty words are skipped",
       {"/", "", "--", "--", "V"},
       [](const ParsedCommandLine& p) { EXPECT_TRUE(p.modes.verbose); }},
  });
}

TEST(BareForm, FirstUnrecognisedArgumentStopsReading) {
  struct Case {
    Args args;
    // The reported text has lost its leading dashes and slashes but is otherwise as given: "/x"
    // becomes "x" and "-/-info=1" becomes "info=1".
    std::string unrecognised;
  };
  // A known word can still be refused. "logsdir" as the last word has no value to take, and
  // "help=true" attaches a value to a keyword that accepts none.
  const Case cases[] = {
      {{"foo=bar"}, "foo=bar"}, {{"/x"}, "x"},          {{"foo"}, "foo"},
      {{"logsdir"}, "logsdir"}, {{"help=true"}, "help=true"}, {{"="}, "="},
      {{"=="}, "=="},           {{"-/-info=1"}, "info=1"},    {{"foo", "t"}, "foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unrecognised);
    ParsedCommandLine parsed;
    // Calls the bare stage alone with raw arguments; the return value is the word that stopped it.
    EXPECT_EQ(parseBareArgsIntoFlags(c.args, parsed), c.unrecognised);
    EXPECT_FALSE(parsed.modes.test);  // nothing after the stop is read
  }
}

TEST(Integers, OptionFormBasesSeparatorsAndRange) {
  using R = std::expected<std::int64_t, IntegerError>;
  // Two kinds of failure are kept apart because they produce different messages: malformed text
  // gives "parse error", and a well-formed number that does not fit gives "value out of range".
  const auto parse = std::unexpected(IntegerError::Parse);
  const auto range = std::unexpected(IntegerError::Range);
  // A leading 0 alone means octal, so 017 is 1*8 + 7 = 15 and 08 is malformed. One underscore may
  // stand between digits or right after a base prefix, but not at the start, at the end or twice
  // in a row.
  const std::pair<std::string, R> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", range},
      {"-9223372036854775809", range},
      {"18446744073709551616", range},
      {"99999999999999999999x", range},  // the overflow is met before the x
      {"", parse},
      {"+", parse},
      {"-", parse},
      {"08", parse},
      {"0x", parse},
      {"0b2", parse},
      {"1__0", parse},
      {"_1", parse},
      {"1_", parse},
      {"0x_", parse},
      {"1.5", parse},
      {" 1", parse},
      {"1e3", parse},
      {"+-1", parse},
      {"\xef\xbc\x91", parse},  // a full-width digit
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseOptionInteger(text), expected);
  }
}

// This reader knows neither base prefixes nor underscores, and it reports failure of any sort,
// overflow included, as nullopt.
TEST(Integers, BareFormIsDecimalOnly) {
  // INT64_MIN must be accepted although its digits without the sign, 9223372036854775808, exceed
  // INT64_MAX. Reading the digits as a positive int64 and negating afterwards would fail on it.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"+7", 7},       {"-7", -7},       {"007", 7},       {"0x10", std::nullopt},
      {"1_0", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseDecimalInteger(text), expected);
  }
}

TEST(QuoteText, EscapesWhatCannotBePrinted) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("\0\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\xff", "\"\\xff\""},
      {"\xc3", "\"\\xc3\""},                  // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},         // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
      {"\xc2\x9b", "\"\\u009b\""},            // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"é日本🙂", "\"é日本🙂\""},
  };
  for (const auto& [text, expected] : cases) {
    // Traces the escaped form, because the input may hold control characters that would garble the
    // test log.
    SCOPED_TRACE(expected);
    EXPECT_EQ(quoteText(text), expected);
  }
}

// The value column is 48 wide, the length of "For more details about how the app works and its",
// the longest wrapped line. With the 15-wide label and 4 spaces that makes 67 columns between the
// corners.
const char* const kFooBox80 =
    "\n ╔═══════════════════════════    ERROR    ═══════════════════════════╗\n"
    " ║                                                                   ║\n"
    " ║ Unknown option:  -foo                                             ║\n"
    " ║                                                                   ║\n"
    " ║ Run with:                                                         ║\n"
    " ║   -h or --help   For usage help.                                  ║\n"
    " ║   -a or --about  For more details about how the app works and its ║\n"
    " ║                  settings.                                        ║\n"
    " ║                                                                   ║\n"
    " ╚═══════════════════════════════════════════════════════════════════╝\n\n";

TEST(ErrorBox, PlainEightyColumns) {
  // The expected text has no escape codes, so colour is switched off whatever the environment
  // chose.
  ColorGuard plain(false);
  EXPECT_EQ(joinLines(formatUnknownArgErrorBox("-foo", 80)), kFooBox80);
  // Unknown or narrower than 40 columns counts as 80.
  EXPECT_EQ(joinLines(formatUnknownArgErrorBox("-foo", std::nullopt)), kFooBox80);
  // 39 lies just below the limit; 40 itself is used as given, as the narrowest row of the next
  // test shows.
  EXPECT_EQ(joinLines(formatUnknownArgErrorBox("-foo", 39)), kFooBox80);
}

// The text may be at most the terminal width minus 23 wide: 57 at 80 columns and 17 at 40. At 120
// columns the longest help sentence fits unwrapped at 58 characters, and the box grows no wider
// than that.
TEST(ErrorBox, WidthDecidesTheWrap) {
  ColorGuard plain(false);
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> columns;
    std::vector<std::string> valueLines;  // the wrapped lines of the unknown text
    int valueWidth;                       // V
  };
  const Case cases[] = {
      {"wide terminal keeps one line", "-foo", 120, {"-foo"}, 58},
      {"long text is cut hard at 57", std::string(60, 'x'), 80, {std::string(57, 'x'), "xxx"}, 57},
      {"narrowest terminal wraps at 17", std::string(21, 'y'), 40, {std::string(17, 'y'), "yyyy"}, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = formatUnknownArgErrorBox(c.text, c.columns);
    // The space between the corners: the value, a 15-wide label, the 2-space gap after it and one
    // space at each edge. A value width of 58 gives 77, 57 gives 76 and 17 gives 36.
    const int inner = c.valueWidth + 15 + 4;
    EXPECT_EQ(lines.back(), " ╚" + console::repeat("═", inner) + "╝\n");
    EXPECT_EQ(lines[2], " ║ Unknown option:  " + console::padCell(c.valueLines[0], c.valueWidth, true) + " ║");
    // The first piece shares its row with the label. Later pieces are indented by 17, the label
    // plus its gap, so that they line up under the first.
    for (std::size_t k = 1; k < c.valueLines.size(); ++k) {
      EXPECT_EQ(lines[2 + k], " ║ " + std::string(17, ' ') + console::padCell(c.valueLines[k], c.valueWidth, true) +
                                  " ║");
    }
    // The title takes 13 columns, 4 + 5 + 4. Integer division puts an odd leftover on the right:
    // with a value width of 57, 63 / 2 leaves 31 bars before the title and 76 - 31 - 13 = 32 after
    // it.
    const int before = (c.valueWidth + 15 - 9) / 2;
    EXPECT_EQ(lines.front(), "\n ╔" + console::repeat("═", before) + "    ERROR    " +
                                 console::repeat("═", inner - before - 13) + "╗");
  }
}

// Fixes where the escape codes go. Padding stays outside the coloured pieces, and widths are
// counted on the visible text only.
TEST(ErrorBox, ColouredPieces) {
  ColorGuard colour(true);
  const auto lines = formatUnknownArgErrorBox("-foo", 80);
  const std::string red = "\033[31m", reset = "\033[0m";
  // In the top edge each bar carries its own colour and reset, whereas the bottom edge is coloured
  // as one run.
  const std::string rule = red + "═" + reset;
  ASSERT_EQ(lines.size(), 10u);
  // The line break before the corner lies inside the first red piece. A value width of 48 gives
  // (48 + 15 - 9) / 2 = 27 bars on the left and 67 - 27 - 13 = 27 on the right.
  EXPECT_EQ(lines[0], red + "\n ╔" + reset + console::repeat(rule, 27) + "\033[1m\033[41m\033[97m    ERROR    " +
                          reset + console::repeat(rule, 27) + red + "╗" + reset);
  // "-foo" fills 4 of the 48 value columns, so 44 plain spaces follow the reset.
  EXPECT_EQ(lines[2], red + " ║ " + reset + "Unknown option:  " + red + "-foo" + reset + std::string(44, ' ') + red +
                          " ║" + reset);
  // Only the two option spellings are yellow, not the word between them. The sentence has 15
  // characters, which leaves 48 - 15 = 33 spaces of padding.
  EXPECT_EQ(lines[5], red + " ║ " + reset + "  \033[33m-h\033[0m or \033[33m--help\033[0m   For usage help." +
                          std::string(33, ' ') + red + " ║" + reset);
  EXPECT_EQ(lines[9], red + " ╚" + console::repeat("═", 67) + "╝\n" + reset);
  // Without the codes the box is the plain one.
  std::string stripped;
  for (const auto& line : lines) stripped += stripANSI(line) + "\n";
  // Equality with the plain box shows that colour changes no width, wrap or line break.
  EXPECT_EQ(stripped, kFooBox80);
}

TEST(ErrorBox, ControlCharactersAreShownEscaped) {
  ColorGuard plain(false);
  // The explicit length of 8 keeps the trailing NUL, which would otherwise end the string early.
  const auto lines = formatUnknownArgErrorBox(std::string("a\nb\x1b[2J\0", 8), 80);
  ASSERT_EQ(lines.size(), 10u);
  // Widths are counted after escaping. The 8 input bytes become 15 visible characters, so 48 - 15
  // = 33 spaces remain. A raw newline would have split the row, and a raw escape sequence could
  // have acted on the terminal.
  EXPECT_EQ(lines[2], " ║ Unknown option:  a\\nb\\x1b[2J\\x00" + std::string(33, ' ') + " ║");
}

TEST(PrintUnknownArgError, WritesTheBoxLineByLineToStandardError) {
  ColorGuard plain(false);
  // Uses the real column count and not a fixed 80, so the expected box follows whatever terminal
  // the test runs in. It is built before the capture starts.
  const auto expected = joinLines(formatUnknownArgErrorBox("-foo", platform::columnCount()));
  OutputCapture err(StdStream::err, CaptureTarget::pipe());
  EXPECT_TRUE(printUnknownArgError("-foo"));
  EXPECT_EQ(err.finish(), expected);
}

TEST(PrintUnknownArgError, ReportsAFailedWriteInsteadOfEnding) {
  // On POSIX systems, writing to a pipe with no reader raises a signal that ends the process by
  // default. Ignoring it turns the write into an ordinary error that the function can report.
  platform::ignoreBrokenPipeSignal();
  OutputCapture err(StdStream::err, CaptureTarget::pipe());
  // Has to come before the print call: with the reader gone, the write to standard error fails.
  err.target().closeReadEnd();
  EXPECT_FALSE(printUnknownArgError("-foo"));
}

// A starting point whose values mostly differ from those the override rows set, so that an applied
// override shows up as a change. Fields not listed keep the defaults of Config.
Config baseConfig() {
  Config c;
  c.LogsDir = "/base";
  c.LogFilePath = "/base.log";
  c.CompressMethod = "gzip";
  c.CompressLevel = 9;
  c.CompressAfterDays = 2;
  c.DeleteAfterDays = 365;
  c.WorkerCount = 4;
  c.CompressFileTypes = {".log"};
  c.DeleteFileTypes = {".gz"};
  c.OverlapPolicy = "compress_wins";
  c.PostCompressDeleteDays = 3;
  c.RotateSizeMB = 10;
  c.RotateMaxBackups = 10;
  c.RotateMaxAgeDays = 90;
  c.RotateCompress = true;
  return c;
}

// Takes arguments through parsing and applyOverrides, then checks both results: the merged config
// and the label that says where each field's value came from.
TEST(ApplyOverrides, TakesOnlyTheValuesThatOverride) {
  struct Case {
    const char* name;
    Args args;
    // Edits a fresh base config into the expected one, so a row states only what differs.
    std::function<void(Config&)> change;
    // The fields that must be labelled as coming from the command line. This is separate from
    // change because a value may be given that equals the base value.
    std::vector<Field> fromCli;
  };
  const auto none = [](Config&) {};
  // What counts as an override depends on the field. Day counts for compressing and deleting,
  // workers and backups need a value above zero. Rotation size, rotation age and
  // PostCompressDeleteDays need any non-zero value. The compression level accepts zero, and texts
  // and extension lists must not be empty.
  const Case cases[] = {
      {"nothing given", {}, none, {}},
      {"-LogsDir pair", {"-LogsDir", "D:\\logs"}, [](Config& c) { c.LogsDir = "D:\\logs"; }, {Field::LogsDir}},
      {"--logsdir=", {"--logsdir=D:\\logs"}, [](Config& c) { c.LogsDir = "D:\\logs"; }, {Field::LogsDir}},
      {"LogsDir= bare", {"LogsDir=D:\\logs"}, [](Config& c) { c.LogsDir = "D:\\logs"; }, {Field::LogsDir}},
      {"logsdir pair bare", {"logsdir", "D:\\logs"}, [](Config& c) { c.LogsDir = "D:\\logs"; }, {Field::LogsDir}},
      {"empty text is ignored", {"LogsDir=", "-OverlapPolicy="}, none, {}},
      {"texts", {"-LogFilePath=/x.log", "-CompressMethod=ZSTD", "-OverlapPolicy=skip"},
       [](Config& c) {
         c.LogFilePath = "/x.log";
         // Text is copied as typed; no lower-casing or check of the method name happens at this
         // step.
         c.CompressMethod = "ZSTD";
         c.OverlapPolicy = "skip";
       },
       {Field::LogFilePath, Field::CompressMethod, Field::OverlapPolicy}},
      {"zero or negative counts never override",
       {"-CompressAfterDays=0", "-DeleteAfterDays=-3", "-WorkerCount=0", "-RotateMaxBackups=-1"}, none, {}},
      {"positive counts override", {"-CompressAfterDays=5", "-DeleteAfterDays=30", "-WorkerCount=2",
                                    "-RotateMaxBackups=3"},
       [](Config& c) {
         c.CompressAfterDays = 5;
         c.DeleteAfterDays = 30;
         c.WorkerCount = 2;
         c.RotateMaxBackups = 3;
       },
       {Field::CompressAfterDays, Field::DeleteAfterDays, Field::WorkerCount, Field::RotateMaxBackups}},
      {"non-zero negatives override", {"-RotateSizeMB=-1", "-RotateMaxAgeDays=-1", "-PostCompressDeleteDays=-2"},
       [](Config& c) {
         c.RotateSizeMB = -1;
         c.RotateMaxAgeDays = -1;
         c.PostCompressDeleteDays = -2;
       },
       {Field::PostCompressDeleteDays, Field::RotateSizeMB, Field::RotateMaxAgeDays}},
      {"zero does not", {"-RotateSizeMB=0", "-RotateMaxAgeDays=0", "-PostCompressDeleteDays=0"}, none, {}},
      {"-CompressLevel=0 overrides", {"-CompressLevel=0"}, [](Config& c) { c.CompressLevel = 0; },
       {Field::CompressLevel}},
      {"bare compresslevel=0 overrides", {"compresslevel=0"}, [](Config& c) { c.CompressLevel = 0; },
       {Field::CompressLevel}},
      {"bare compresslevel=abc is ignored", {"compresslevel=abc"}, none, {}},
      {"extension list without entries", {"-CompressFileTypes= , ,"}, none, {}},
      {"extension lists normalised", {"-CompressFileTypes=LOG,.Gz", "DeleteFileTypes= .ZIP , "},
       [](Config& c) {
         // Entries are trimmed and lower-cased, and a missing dot is added: "LOG" becomes ".log".
         // Blank entries are dropped, so " .ZIP , " yields a single one.
         c.CompressFileTypes = {".log", ".gz"};
         c.DeleteFileTypes = {".zip"};
       },
       {Field::CompressFileTypes, Field::DeleteFileTypes}},
      {"-RotateCompress=false", {"-RotateCompress=false"}, [](Config& c) { c.RotateCompress = false; },
       {Field::RotateCompress}},
      {"-RotateCompress=true keeps the value but labels it", {"-RotateCompress"}, none, {Field::RotateCompress}},
      {"RotateCompress false pair", {"RotateCompress", "false"}, [](Config& c) { c.RotateCompress = false; },
       {Field::RotateCompress}},
      {"bare value wins over the option", {"-RotateCompress=false", "rotatecompress=TRUE"}, none,
       {Field::RotateCompress}},
      {"bare other value is ignored", {"rotatecompress=maybe"}, none, {}},
      {"config and modes override nothing", {"-config", "/c.json", "-t", "-V"}, none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = parseCommandLine(c.args);
    // Overrides are only compared for arguments that parsed, so an error ends the test before a
    // half-filled result is applied.
    ASSERT_EQ(line.errorText, std::nullopt);
    Config config = baseConfig();
    ConfigSources sources;
    applyOverrides(config, sources, line.parsed);
    Config expected = baseConfig();
    c.change(expected);
    // Compares the whole config, so a change to a field the row does not mention also fails.
    EXPECT_EQ(config, expected);
    // Goes through all the fields, not just the listed ones, to catch a label set without a
    // matching override. Fields left alone must still read as defaults.
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      const bool cli = std::ranges::find(c.fromCli, static_cast<Field>(f)) != c.fromCli.end();
      EXPECT_EQ(sources.at(f), cli ? ValueSource::commandLine : ValueSource::defaults) << kFieldNames[f];
    }
  }
}

// Feeds empty, huge, malformed and binary arguments through the parser, and each resulting error
// text through the box formatter. Nothing may throw, and the frame must keep its shape.
TEST(Robustness, HostileArgumentsEndInAResultOrAnErrorText) {
  const std::string manyDashes(100000, '-');
  const std::string longWord(1 << 18, 'a');
  const std::string longName = "-" + std::string(100000, 'A');
  // Ten thousand repeats of one valid option, checking that sheer number is no error.
  Args manyTests(10000, "-t");
  struct Case {
    const char* name;
    Args args;
    // nullopt means the arguments are accepted. That includes inputs made only of separators, such
    // as "/" or "--", which are skipped and set nothing.
    std::optional<std::string> errorText;
  };
  // Rejected text comes back byte for byte apart from the usual normalising, so invalid UTF-8 and
  // NUL bytes survive in errorText. Escaping happens later, when the box is built.
  const Case cases[] = {
      {"empty", {""}, std::nullopt},
      {"lone dash", {"-"}, std::nullopt},
      {"double dash", {"--"}, std::nullopt},
      {"triple dash", {"---"}, "---"},
      {"equals", {"="}, "="},
      {"dash equals", {"-="}, "-="},
      {"double dash equals", {"--="}, "--="},
      {"slash", {"/"}, std::nullopt},
      {"dashes and slashes", {"//--//"}, std::nullopt},
      {"two equals", {"=="}, "=="},
      {"only dashes, very long", {manyDashes}, manyDashes},
      {"very long word", {longWord}, longWord},
      {"very long name", {longName}, "-" + std::string(100000, 'a')},
      {"invalid UTF-8 word", {"\xff\xfe"}, "\xff\xfe"},
      {"invalid UTF-8 name", {"-\xff"}, "-\xff"},
      {"cut UTF-8 long name", {"--\xc3"}, "-\xc3"},
      {"invalid UTF-8 value", {"-LogsDir=\xff"}, std::nullopt},
      {"invalid UTF-8 boolean", {"-V=\xff"}, "parse error"},
      {"key without value at the end", {"LogsDir"}, "LogsDir"},
      {"empty integer value", {"-CompressLevel", ""}, "parse error"},
      {"empty integer after =", {"-CompressLevel="}, "parse error"},
      {"NUL byte", {std::string("\0x", 2)}, std::string("\0x", 2)},
      {"separators after options", {"-t", "--", "--", "-", "/"}, std::nullopt},
      {"many arguments", manyTests, std::nullopt},
      {"missing value", {"-config"}, "-config"},
      {"colon in a value", {"-LogsDir=a: b"}, std::nullopt},
  };
  // Both colour states are tried because the formatter adds codes around the text in one of them,
  // and the codes must not disturb the layout.
  for (const bool colour : {false, true}) {
    ColorGuard guard(colour);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      CommandLine result;
      ASSERT_NO_THROW(result = parseCommandLine(c.args));
      EXPECT_EQ(result.errorText, c.errorText);
      // Accepted rows have no text to show, so the box checks do not apply to them.
      if (!result.errorText) continue;
      std::vector<std::string> box;
      ASSERT_NO_THROW(box = formatUnknownArgErrorBox(*result.errorText, 80));
      // Every row of the frame has the same width, whatever the text held.
      ASSERT_GE(box.size(), 10u);
      // This is a byte count, not a column count. It still works as a measure because the rows
      // compared all hold two side bars and their remaining text is ASCII once escaped.
      const std::size_t width = stripANSI(box[1]).size();
      // Leaves out the first and last lines: they carry the extra line breaks, and their bars take
      // several bytes each, so their byte length differs from that of the rows.
      for (std::size_t i = 1; i + 1 < box.size(); ++i) {
        const std::string row = stripANSI(box[i]);
        ASSERT_EQ(row.size(), width) << "row " << i;
        // Both side bars must be present in each row, which would fail if a line break in the text
        // had split one.
        ASSERT_TRUE(row.starts_with(" ║ ") && row.ends_with(" ║")) << "row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tez::config
