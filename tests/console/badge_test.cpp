// SPDX-License-Identifier: Apache-2.0
#include "console/badge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/color.h"
#include "support/log_capture.h"
#include "support/output_capture.h"

namespace tez::console {
namespace {

using tez::testing::LogCapture;
using tez::testing::OutputCapture;
using tez::testing::StdStream;

// One call gives the console line (badge and painted part in the style,
// then the plain part) and the log line (tag, no colour), on the stream
// asked for.
TEST(Badge, OneCallWritesTheConsoleAndTheLogForm) {
  // The two expected texts differ on purpose: the log tag has no symbol and its own padding, and
  // it carries no colour codes even in the rows that run with colour on.
  struct Case {
    const char* name;
    Report line;
    Stream stream;
    bool colour;
    std::string console;
    std::string log;
  };
  // An empty line asked for before the report appears in both forms, and on the console it comes
  // ahead of the colour codes. If there is no painted text, the reset follows the badge directly
  // and the cause stays plain.
  const Case cases[] = {
      {"error with a plain cause", {.badge = Badge::error, .style = kColorRed, .plain = "Error deleting x - gone"},
       Stream::out, true, "\033[31m [ ✖  Error   ]  \033[0mError deleting x - gone\n",
       " [ Error  ]  Error deleting x - gone"},
      {"painted place, plain cause, no colour",
       {.badge = Badge::error, .style = kColorRed, .painted = "Error accessing (d): ", .plain = "d: denied"},
       Stream::out, false, " [ ✖  Error   ]  Error accessing (d): d: denied\n", " [ Error  ]  Error accessing (d): d: denied"},
      {"warning on standard error after an empty line",
       {.badge = Badge::warning, .style = kOrangeBold, .painted = "careful", .blankLineBefore = true}, Stream::err,
       true, "\n\033[38;5;208m\033[1m [ ⚠  Warning ]  careful\033[0m\n", "\n [ Warning]  careful"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setColorEnabled(c.colour);
    LogCapture log;
    // Both streams are captured in every row because the one not asked for must stay empty.
    OutputCapture out(StdStream::out);
    OutputCapture err(StdStream::err);
    EXPECT_TRUE(report(c.line, c.stream));
    const std::string printedOut = out.finish();
    const std::string printedErr = err.finish();
    setColorEnabled(false);
    EXPECT_EQ(c.stream == Stream::out ? printedOut : printedErr, c.console);
    EXPECT_EQ(c.stream == Stream::out ? printedErr : printedOut, "");
    // Comparing the whole list also proves that a call logs exactly one message.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.log});
  }
}

}  // namespace
}  // namespace tez::console
