// SPDX-License-Identifier: Apache-2.0
#include "config/show_config.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/path.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace tez::config {
namespace {

using console::paint;

// Turns the JSON config file in use into coloured, line-numbered terminal output, along with the
// messages to be logged about it. The command line is scanned for a config value, a location is
// looked up from it, and the file is read whole and passed through a highlighter that works line
// by line. One JsonState spans all lines of a text, so nesting and open strings survive line
// breaks. Rendering only builds strings; printing and logging come afterwards, in
// displayConfigFile. A missing or unreadable file yields a message instead of a listing.
constexpr int kAssumedColumns = 80;
// The rules' "┬"/"┴" sits under the "│" of the line-number prefix " %4d │ ".
constexpr int kPrefixColumns = 7;

// Highlighter state, carried from line to line.
struct JsonState {
  bool inText = false;
  bool escapeNext = false;
  // Set by '{' and by a comma directly inside an object; cleared by ':', '[' and either closing
  // bracket. It stays set through the key's closing quote, so both quotes get the key colour.
  bool keyExpected = false;
  long long objectDepth = 0;  // may fall below 0 on unbalanced input
  long long arrayDepth = 0;
  // The open brackets and braces, innermost last: an object inside a list
  // (a rule in "Rules") has keys of its own.
  std::string open;

  // The depth counters guard against unbalanced input, while the innermost bracket decides between
  // list and object. After a stray ']' arrayDepth is -1, so strings take the value colours until a
  // later '[' brings it back to 0.
  bool inObject() const { return objectDepth > 0 && arrayDepth >= 0 && !open.empty() && open.back() == '{'; }
  bool textIsKey() const { return keyExpected && inObject(); }
  bool commaStartsKey() const { return inObject(); }
  void enter(char c) { open.push_back(c); }
  void leave() {
    // The bracket kind is not compared, and a closer with nothing open leaves the stack empty,
    // since pop_back on an empty string is undefined.
    if (!open.empty()) open.pop_back();
  }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberPart(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// Appends one token, coloured when `coloured`. The highlighter colours
// single characters, so it appends in place instead of building a string
// per token; the bytes are exactly console::paint's.
class TokenWriter {
 public:
  TokenWriter(std::string& out, bool coloured) : out_(out), coloured_(coloured) {}
  void token(std::string_view code, std::string_view text) {
    if (coloured_) out_.append(code).append(text).append(console::kColorReset);
    else out_.append(text);
  }
  void bare(std::string_view text) { out_.append(text); }

 private:
  std::string& out_;
  bool coloured_;
};

// Makes one pass over the line with no lookahead beyond numbers and literals. The order of the
// branches matters: escapes and string content are handled before punctuation, so a brace or comma
// inside a string never changes the nesting.
void highlightLine(std::string_view line, const jsonPalette& palette, JsonState& state, TokenWriter& writer) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    const std::size_t length = utf8::decode(line, i).size;
    // A multi-byte character is kept in one piece, so colour codes never land between its bytes.
    const std::string_view piece(line.data() + i, length);
    const std::string_view rest(line.data() + i, line.size() - i);
    std::size_t consumed = length;
    if (state.escapeNext) {
      writer.token(palette.escape, piece);
      state.escapeNext = false;
    } else if (c == '\\' && state.inText) {
      writer.token(palette.escape, piece);
      state.escapeNext = true;
    } else if (c == '"') {
      writer.token(state.textIsKey() ? palette.keyQuote : palette.valueQuote, piece);
      state.inText = !state.inText;
    } else if (state.inText) {
      writer.token(state.textIsKey() ? palette.keyText : palette.valueText, piece);
    } else if (c == ',') {
      writer.token(palette.comma, piece);
      // In {"a": [1, 2], "b": 3} the comma after 1 sees '[' innermost and expects no key; the one
      // after ']' sees '{' again, so "b" is coloured as a key.
      state.keyExpected = state.commaStartsKey();
    } else if (isDigit(c) || (c == '-' && rest.size() > 1 && isDigit(rest[1]))) {
      // Takes the whole run as one token, so -1.5e+3 is coloured once. The run is not checked for
      // being a valid number.
      consumed = 1;
      while (consumed < rest.size() && isNumberPart(rest[consumed])) ++consumed;
      writer.token(palette.number, rest.substr(0, consumed));
    } else if (c == ':') {
      writer.token(palette.colon, piece);
      state.keyExpected = false;
    } else if (c == '[') {
      writer.token(palette.bracket, piece);
      state.keyExpected = false;
      ++state.arrayDepth;
      state.enter('[');
    } else if (c == ']') {
      writer.token(palette.bracket, piece);
      --state.arrayDepth;
      state.leave();
    } else if (c == '{') {
      writer.token(palette.brace, piece);
      state.keyExpected = true;
      ++state.objectDepth;
      state.enter('{');
    } else if (c == '}') {
      writer.token(palette.brace, piece);
      state.keyExpected = false;
      --state.objectDepth;
      state.leave();
    } else if (c == 't' && rest.starts_with("true")) {
      consumed = 4;
      writer.token(palette.boolean, rest.substr(0, consumed));
    } else if (c == 'n' && rest.starts_with("null")) {
      consumed = 4;
      writer.token(palette.null, rest.substr(0, consumed));
    } else if (c == 'f' && rest.starts_with("false")) {
      consumed = 5;
      writer.token(palette.boolean, rest.substr(0, consumed));
    } else {
      writer.bare(piece);
    }
    i += consumed;
  }
}

// The whole file, refusing kinds that never end (a FIFO, /dev/zero) before
// they are opened. Through the platform layer, so a name in any script
// reaches the system intact on either edition.
Result<std::string> readWholeFile(const std::string& path, platform::FileSystem& files) {
  const auto opened = files.openRegularFollowingLinks(path);
  // A refused open leaves nothing to close, so this can return at once.
  if (!opened) return fail(Error::fromOpenRefusal(path, opened.error()));
  std::string text;
  char buffer[64 * 1024];
  platform::SysResult<std::size_t> got;
  while ((got = files.read(*opened, buffer, sizeof buffer)) && *got > 0) text.append(buffer, *got);
  (void)files.close(*opened);
  // The loop stops on end of file (zero bytes) or on a failed read. The file is closed before the
  // two are told apart, so neither path leaks it, and a failed read discards the text gathered so
  // far.
  if (!got) return fail(Error::fromErrno(path, got.error()));
  return text;
}

}  // namespace

// Adds a newline after each line, the last included, so a caller can append directly below the
// listing.
std::string highlightJSON(std::string_view text, const jsonPalette& palette) {
  std::string out;
  const bool coloured = console::colorEnabled();
  // Coloured, most characters are a token of their own.
  out.reserve(coloured ? text.size() * 8 + 64 : text.size() + text.size() / 4 + 64);
  TokenWriter writer(out, coloured);
  JsonState state;
  int number = 0;
  for (std::string_view line : splitLines(text)) {
    writer.token(palette.lineNumber, fmt::format(" {:>4} │ ", ++number));
    highlightLine(line, palette, state, writer);
    out += '\n';
  }
  return out;
}

void DisplayJSON(std::string_view text, const jsonPalette& palette) { console::writeOut(highlightJSON(text, palette)); }

// Returns the first usable value, or an empty string when there is none. Leading dashes and
// slashes are dropped and case is ignored, so --config x, /Config x and -config=x all give x.
std::string configValueFromArgs(std::span<const std::string> rawArgs) {
  constexpr std::string_view kName = "config";
  for (std::size_t i = 0; i < rawArgs.size(); ++i) {
    const std::string_view arg = rawArgs[i];
    const std::size_t start = arg.find_first_not_of("-/");
    const std::string_view name = start == std::string_view::npos ? std::string_view() : arg.substr(start);
    const std::string lower = toLowerAscii(name);
    // As the last argument, the option has no value to take and is passed over.
    if (lower == kName && i + 1 < rawArgs.size()) return rawArgs[i + 1];
    if (lower.starts_with("config=") && name.size() > kName.size() + 1) {
      // Matching uses the lowered copy, but the value is cut from the original so that a path
      // keeps its case. "config=" with nothing after it fails the size test, and the scan goes on.
      return std::string(name.substr(kName.size() + 1));
    }
  }
  return {};
}

// Fills two outputs: the console text holds everything, while logMessages gets just the notices
// sent through logAndPrint, without the search list, the title box or the file's contents.
ConfigDisplay renderConfigDisplay(const std::optional<ConfigLocation>& location, std::optional<int> columns,
                                  platform::FileSystem& files) {
  ConfigDisplay display;
  // Printed to standard output with a newline, and kept for the log.
  const auto logAndPrint = [&display](std::string message) {
    display.console += message;
    display.console += '\n';
    // Moved last, because the console text above still needs the message.
    display.logMessages.push_back(std::move(message));
  };

  if (!location) {
    logAndPrint(paint(console::kCyanBold, "\n [ ℹ  Info    ]  ") +
                paint(console::kColorYellow, "No config file found in standard locations."));
    display.console += paint(console::kCyanBold, console::badgeText(console::Badge::info)) + paint(console::kColorBold, "Searched in:") + "\n";
    int number = 0;
    for (const std::string& candidate : configSearchCandidates()) {
      display.console += paint(console::kColorYellow, fmt::format("                 {}. ", ++number)) + candidate + "\n";
    }
    logAndPrint(paint(console::kGreenBold, "\n [ 💡 Tip     ]  ") + "Use " +
                paint(console::kColorYellow, "--create-config") + " to generate a default config file.\n");
    return display;
  }

  // Read before the title box is drawn, so a failure shows the error alone.
  const Result<std::string> text = readWholeFile(location->path, files);
  if (!text) {
    logAndPrint(paint(console::kRedBold, "\n [ ✖  Error   ]  ") +
                paint(console::kColorYellow, "Failed to read config file: ") + text.error().text() + "\n");
    return display;
  }

  constexpr std::string_view kFrame = console::kBoldBlue;
  const std::string border = console::repeat("═", 71);
  display.console += paint(kFrame, "\n ╔" + border + "╗") + "\n";
  // The row must match the 71-column border: 19 spaces, 2 columns for the emoji, 19 for the rest
  // of the title and 29 spaces make 69, plus one space beside each bar.
  display.console += paint(kFrame, " ║ ") +
                     paint(console::kWhiteOnBlue, fmt::format("{:19}📄 Configuration File{:29}", "", "")) +
                     paint(kFrame, " ║") + "\n";
  display.console += paint(kFrame, " ╚" + border + "╝") + "\n";

  logAndPrint(paint(console::kGreenBold, "\n [ 📂 Location ]  ") + location->path);
  const std::string_view how = location->source == LocationSource::configOption
                                   ? "Command-line via --config argument"
                                   : "Auto-discovered in standard locations";
  logAndPrint(paint(console::kGreenBold, " [ 🔍 Source   ]  ") + std::string(how));

  const int width = columns.value_or(kAssumedColumns);
  // At 80 columns this gives 73, which with the 7 columns up to the junction fills the width.
  // Below 7 columns it is held at 0 instead of going negative.
  const int ruleLength = std::max(width - kPrefixColumns, 0);
  constexpr std::string_view kRule = console::kGrayBold;
  display.console += "\n" + paint(kRule, "──────┬" + console::repeat("─", ruleLength)) + "\n";
  display.console += highlightJSON(*text, kConfigDisplayPalette);
  display.console += paint(kRule, "──────┴" + console::repeat("─", ruleLength)) + "\n";
  return display;
}

void displayConfigFile(std::span<const std::string> rawArgs, platform::FileSystem& files) {
  // An empty value from the arguments is passed on as it is, leaving the choice of location to
  // findConfigPath.
  const ConfigDisplay display = renderConfigDisplay(findConfigPath(configValueFromArgs(rawArgs), files),
                                                    platform::columnCount(), files);
  console::writeOut(display.console);
  for (const std::string& message : display.logMessages) logMessage(message);
}

}  // namespace tez::config
