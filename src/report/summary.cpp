// SPDX-License-Identifier: Apache-2.0
#include "report/summary.h"

#include <fmt/format.h>

#include "base/log.h"
#include "console/badge.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/output.h"
#include "console/texts.h"
#include "disk/format.h"
#include "disk/usage.h"
#include "report/messages.h"

namespace tez::report {

using console::paint;

// Closes the run on the console and in the log: a notice if it was stopped, the error tally, the
// pointer to the detailed log, then the disk usage. The console gets its text through writeOut and
// the log through logMessage or logTagged, worded separately for each, with the log queue flushed
// between stages. The disk part depends on `usage`: when it holds an error, that is reported and
// the function returns, so the closing log block with the end marker is not written.
void printSummaryAndClosingReport(const RunTally& tally, const ClosingReport& report,
                                  const Result<disk::DiskUsageInfo>& usage) {
  flushLogQueue();
  // Places of the tree that could not be read count as errors: the run did
  // not look at everything it was asked to.
  const std::size_t errorCount =
      tally.failedActions + static_cast<std::size_t>(tally.unreadablePlaces) + tally.summaryFileErrors.size() +
      tally.folderErrors;
  const std::string_view summaryTag = logTagText(LogTag::summary);
  // Actions not taken are not part of errorCount, so a stopped run can show this notice and still
  // get the green line below.
  if (tally.stopped) {
    const std::string text = fmt::format("The run was stopped: {} of {} planned actions were not taken",
                                         tally.notTaken, tally.planned);
    console::report(
        {.badge = console::Badge::stopped, .style = console::kOrangeBold, .painted = text, .blankLineBefore = true});
  }
  // The total comes first, then lines that explain parts of it. Two failed actions and one
  // unreadable place give "3 errors occurred" and "1 of them"; failed actions get no line of their
  // own here.
  if (errorCount > 0) {
    logMessage(fmt::format("\n{}{} errors occurred\n", summaryTag, errorCount));
    console::writeOut(paint(console::kColorRed, fmt::format("\n [ ✖  Summary ]  {} errors occurred", errorCount)) +
                      "\n");
    if (tally.unreadablePlaces > 0) {
      const std::string text =
          fmt::format("{} of them: places in the logs directory that could not be read", tally.unreadablePlaces);
      logTagged(LogTag::summary, text + "\n");
      console::writeOut(paint(console::kColorRed, " [ ✖  Summary ]  " + text) + "\n");
    }
    if (tally.folderErrors > 0) {
      const std::string text = fmt::format("{} of them: empty folders that could not be removed", tally.folderErrors);
      logTagged(LogTag::summary, text + "\n");
      console::writeOut(paint(console::kColorRed, " [ ✖  Summary ]  " + text) + "\n");
    }
    // Each of these texts counted as one error above and is shown as it stands.
    for (const std::string& text : tally.summaryFileErrors) {
      logTagged(LogTag::summary, text + "\n");
      console::writeOut(paint(console::kColorRed, " [ ✖  Summary ]  " + text) + "\n");
    }
  } else {
    logMessage(fmt::format("\n{}No compression/deletion errors occurred.\n", summaryTag));
    console::writeOut(paint(console::kColorGreen, "\n [ ✔  Summary ]  No compression/deletion errors occurred.") +
                      "\n");
  }
  flushLogQueue();
  console::writeOut(seeDetailedLogLine(report.logFilePath) + "\n");

  if (!usage) {
    reportDiskUsageError(usage.error());
    return;
  }
  // Built once and used for both the console and the closing log block, so the two show the same
  // figures.
  const std::string table = disk::formatDiskUsageTable(*usage);
  disk::checkHighDiskUsage(*usage);
  console::writeOut(paint(console::kBoldGreen,
                          fmt::format(" 📁 [ {} ] details:", report.logsDir)) +
                    "\n" + paint(console::kColorBold, table) + console::creditBlock() + "\n");
  flushLogQueue();

  // Gathered into one string and logged in a single call, with the run's end marker as its last
  // part.
  std::string finalBlock = fmt::format(
      "\n                    Tez Log Rotation Utility completed\n                    Version: {}\n"
      "                         ",
      console::kVersionText);
  finalBlock += report.modeLabel;
  finalBlock += "\n\n";
  finalBlock += fmt::format(" Disk Usage Summary for ( {} ): {} of {} -> ({}) used\n", usage->Path,
                            disk::humanReadableSize(usage->Used), disk::humanReadableSize(usage->Size),
                            disk::formatUsagePercent(usage->UsagePercent));
  finalBlock += "\n\n";
  finalBlock += " ( " + report.logsDir + " ) details: \n";
  finalBlock += table;
  finalBlock += console::creditBlock();
  finalBlock += report.runEndMarker;
  logMessage(finalBlock);
  flushLogQueue();
}

}  // namespace tez::report
