// SPDX-License-Identifier: Apache-2.0
#include "console/color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "console/child_run.h"
#endif

namespace tez::console {
namespace {

// The fifteen banner colours, in palette order.
const std::array<std::string_view, 15> kPalette = {
    "\033[31m", "\033[32m", "\033[33m", "\033[34m", "\033[35m", "\033[36m", "\033[38;5;208m", "\033[91m",
    "\033[92m", "\033[93m", "\033[94m", "\033[95m", "\033[96m", "\033[37m", "\033[97m"};

#ifndef _WIN32
// The colour mode is decided from real terminals, each case in a forked
// child with its own streams and environment.
using testing::ChildRun;
using testing::runInChild;
using testing::Sink;

// The text is compared whole with the child's standard error, so the warning itself must not
// contain colour codes.
constexpr std::string_view kWarning =
    " [ Warning ]  ANSI colors are not supported in this console; using plain output.\n";

// The rows fix the order of precedence. The no-colour switch and a non-empty NO_COLOR win over
// forcing and do so silently. Otherwise one stream on a terminal that is not "dumb" is enough for
// colour, and forcing without such a terminal leaves colour off and warns.
TEST(InitColorMode, FollowsSwitchesEnvironmentAndTerminals) {
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    Sink out;
    Sink err;
    bool noColor;
    bool forceColor;
    // An empty optional unsets the variable, while an empty string sets it to nothing. The rows
    // need both states, since empty NO_COLOR and FORCE_COLOR values must count as not given.
    Env noColorEnv;
    Env forceColorEnv;
    std::string term;
    bool expectedOn;
    bool expectedWarning;
  };
  const Sink T = Sink::terminal, F = Sink::file;
  const Case cases[] = {
      {"output redirected, error a terminal: on", F, T, false, false, {}, {}, "xterm", true, false},
      {"output a terminal, error redirected: on", T, F, false, false, {}, {}, "xterm", true, false},
      {"both redirected: off, quiet", F, F, false, false, {}, {}, "xterm", false, false},
      {"both redirected, force switch: warns", F, F, false, true, {}, {}, "xterm", false, true},
      {"both redirected, FORCE_COLOR=1: warns", F, F, false, false, {}, "1", "xterm", false, true},
      {"FORCE_COLOR=0 does not force", F, F, false, false, {}, "0", "xterm", false, false},
      {"FORCE_COLOR=false does not force", F, F, false, false, {}, "false", "xterm", false, false},
      {"FORCE_COLOR=False forces", F, F, false, false, {}, "False", "xterm", false, true},
      {"empty FORCE_COLOR does not force", F, F, false, false, {}, "", "xterm", false, false},
      {"FORCE_COLOR=0 leaves a terminal on", T, T, false, false, {}, "0", "xterm", true, false},
      {"NO_COLOR beats the force switch quietly", T, T, false, true, "1", {}, "xterm", false, false},
      {"empty NO_COLOR is ignored", T, T, false, false, "", {}, "xterm", true, false},
      {"no-colour switch on a terminal", T, T, true, false, {}, {}, "xterm", false, false},
      {"no-colour switch beats force switch quietly", F, F, true, true, {}, "1", "xterm", false, false},
      {"dumb terminals do not interpret codes", T, T, false, false, {}, {}, "dumb", false, false},
      {"forced on a dumb terminal warns there", T, T, false, true, {}, {}, "dumb", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = runInChild(c.out, c.err,
                                    {{"NO_COLOR", c.noColorEnv}, {"FORCE_COLOR", c.forceColorEnv}, {"TERM", c.term}},
                                    [&] {
                                      // This runs in the forked child, so the mode it sets and the
                                      // changed environment vanish with that process. The result
                                      // has to travel back as text in the report.
                                      initColorMode(c.noColor, c.forceColor);
                                      return std::string(colorEnabled() ? "on" : "off");
                                    });
    EXPECT_EQ(run.report, c.expectedOn ? "on" : "off");
    EXPECT_EQ(run.err, c.expectedWarning ? std::string(kWarning) : std::string());
    EXPECT_EQ(run.out, "");
  }
}

#endif

TEST(Paint, WrapsInCodesAndResetOnlyWhenColourIsOn) {
  const bool before = colorEnabled();
  setColorEnabled(true);
  EXPECT_EQ(paint(kColorRed, "red"), "\033[31mred\033[0m");
  // Several codes are joined in front of the text, but one reset at the end clears them all.
  EXPECT_EQ(paint(std::string(kColorOrange) + std::string(kColorBold), "warn"), "\033[38;5;208m\033[1mwarn\033[0m");
  setColorEnabled(false);
  EXPECT_EQ(paint(kColorRed, "red"), "red");
  EXPECT_EQ(paint(std::string(kColorBold) + std::string(kColorBgBlue), "bar"), "bar");
  setColorEnabled(before);
}

TEST(GetRandomColor, DrawsEveryPaletteEntryAndNothingElse) {
  std::set<std::string_view> seen;
  std::vector<std::thread> threads;
  // Each thread writes only to its own vector, so no lock is needed. The array has a fixed size,
  // so the references held by the threads stay valid. The vectors are read only after all threads
  // have been joined.
  std::array<std::vector<std::string_view>, 4> drawn;
  for (auto& out : drawn) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 1000; ++i) out.push_back(getRandomColor());
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : drawn) {
    for (std::string_view code : out) {
      // This check rules out foreign codes, so the size comparison at the end is enough to show
      // that each palette entry was drawn.
      ASSERT_NE(std::find(kPalette.begin(), kPalette.end(), code), kPalette.end()) << "unexpected code";
      seen.insert(code);
    }
  }
  // 4000 uniform draws miss one of 15 entries with odds far below 1e-50.
  EXPECT_EQ(seen.size(), kPalette.size());
}

}  // namespace
}  // namespace tez::console
