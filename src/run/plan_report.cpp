/*
 * Turns a scan and the plan it yields into matching lines on the console and in the log. The walk
 * calls back into a ScanPrinter, so skipped files and errors appear as they are met, between the
 * skip header printed before the walk and the totals printed after it. The functions that print a
 * finished plan only read it. The log is flushed at pauses between blocks, which keeps the two
 * outputs in step.
 */
#include "run/plan_report.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/time_span.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "disk/format.h"

namespace tez::run {
namespace {

using console::paint;
using console::repeat;
using std::chrono::nanoseconds;

// The place is painted and the error text left plain, so the two stand apart on one line.
void reportEntryError(std::string_view what, const std::string& path, const Error& error) {
  const std::string place = fmt::format("{} ({}): ", what, escapeControl(path));
  console::report(
      {.badge = console::Badge::error, .style = console::kColorRed, .painted = place, .plain = error.text()});
}

// What the walk meets, on the console and in the log.
class ScanPrinter final : public ScanObserver {
 public:
  void unreadable(std::string_view what, const std::string& path, const Error& error) override {
    reportEntryError(what, path, error);
  }
  // Age is in nanoseconds and size in bytes. Both are formatted once, so the log and the console
  // show the same figures.
  void skipped(const std::string& path, std::int64_t age, std::int64_t size) override {
    const std::string ageText = disk::formatAge(nanoseconds(age));
    const std::string sizeText = disk::formatSize(size);
    const std::string shown = escapeControl(path);
    logMessage(fmt::format("  Skipping:  {}   [ {}  -  {} ]", shown, ageText, sizeText));
    console::writeOut(paint(console::kColorYellow, "  Skipping:  ") + shown +
                      paint(console::kColorCyan, fmt::format("   [ {}  -  {} ]", ageText, sizeText)) + "\n");
  }
  // Keeps the log in step with the console; costs nothing when idle.
  void leftAlone() override { flushLogQueue(); }
};

void printSkipHeader() {
  const std::string rule = "  " + repeat("─", 82);
  console::writeOut(paint(console::kColorOrange, "  Skipped overlapped file types:") + "\n" +
                    paint(console::kColorOrange, rule) + "\n");
  logMessage("  Skipped overlapped file types:");
  logMessage("  " + repeat("─", 88));
}

// With files skipped, the rule comes first and parts their lines from the total; with none, the
// message follows the header directly and the rule closes the block. The byte sum is used only in
// the first case.
void printSkipTotals(std::int64_t count, std::int64_t bytes) {
  const std::string consoleRule = "  " + repeat("─", 82);
  const std::string logRule = "  " + repeat("─", 88);
  if (count > 0) {
    const std::string total =
        fmt::format("  Total skipped overlapped files: {}, total size: {}\n\n", count, disk::formatSize(bytes));
    console::writeOut(paint(console::kColorOrange, consoleRule) + "\n");
    logMessage(logRule);
    logMessage(total);
    console::writeOut(paint(console::kColorOrange, total) + "\n");
  } else {
    console::writeOut("  (No overlapped files found to skip)\n" +
                      paint(console::kColorOrange, consoleRule + "\n\n") + "\n");
    logMessage("  (No overlapped files found to skip)");
    logMessage(logRule + "\n\n");
  }
}

}  // namespace

// Keeps only the plan: the deletable files and the byte totals of the scan are dropped, so a
// caller that goes on to applyPlanRules needs scanTree instead.
ActionPlan scanAndPlan(const std::string& logsDir, const ScanSettings& settings) {
  return scanTree(logsDir, settings, platform::realFileSystem()).plan;
}

ScanResult scanTree(const std::string& logsDir, const ScanSettings& settings, platform::FileSystem& fs) {
  // The block is shown only if there are overlapped types and the policy is to skip them. The same
  // flag governs header and totals, so neither is printed without the other.
  const bool showSkipBlocks = !settings.overlapListEmpty && settings.policy == OverlapPolicy::skip;
  if (showSkipBlocks) printSkipHeader();
  // Flushed even without a header, so that lines logged earlier are handed on before a walk that
  // may take long.
  flushLogQueue();

  ScanPrinter printer;
  ScanResult result = walkTree(logsDir, settings, printer, fs);

  if (showSkipBlocks) {
    printSkipTotals(result.skippedCount, result.skippedBytes);
    flushLogQueue();
  }
  return result;
}

void printPlanTotals(const ActionPlan& plan, bool verbose, bool test) {
  const auto bold = console::kBoldYellow;
  if (plan.empty()) {
    const std::string rule = "   " + repeat("=", 72);
    console::writeOut(
        paint(bold, rule) + "\n" +
        paint(bold, "\n         ⚠   Based on the given settings: No files to process.  ⚠ \n") + "\n" +
        paint(bold, rule) + "\n");
    logMessage(" " + repeat("=", 83));
    logMessage("\n            ⚠   Based on the given settings: No files to process.  ⚠ \n");
    logMessage(" " + repeat("=", 83) + "\n");
    return;
  }
  std::int64_t totalBytes = 0;
  // The sum saturates, because signed overflow would be undefined behaviour.
  for (const auto& action : plan) totalBytes = saturatingAdd(totalBytes, action.size);
  const std::string total = fmt::format("          ⚠   Total files to process: {}, total size: {}  ⚠ ", plan.size(),
                                        disk::formatSize(totalBytes));
  const std::string rule = "  " + repeat("=", 82);
  std::string block = paint(bold, rule) + "\n" + paint(bold, total) + "\n" + paint(bold, rule) + "\n";
  // Outside test mode, executePlan prints a line per finished file when verbose; the blank lines
  // set those apart from this block.
  if (verbose && !test) block += "\n\n\n";
  console::writeOut(block);
  logMessage(" " + repeat("=", 88));
  logMessage(total);
  logMessage(" " + repeat("=", 88));
  flushLogQueue();
}

void printTestListing(const ActionPlan& plan) {
  const auto deleteStyle = console::kBoldOrange;
  const auto compressStyle = console::kBoldYellow;
  constexpr std::size_t kLinesBetweenLogFlushes = 100;
  std::size_t listed = 0;
  std::string listing;
  for (const auto& action : plan) {
    const std::string ageText = disk::formatAge(nanoseconds(action.age));
    const std::string sizeText = disk::formatSize(action.size);
    // Every action other than remove is listed as a compression.
    const bool isDelete = action.action == Action::remove;
    const std::string_view label = isDelete ? "  🗑️  Would delete  :  " : "  📦  Would compress:  ";
    const std::string shown = escapeControl(action.path);
    listing += paint(isDelete ? deleteStyle : compressStyle, label) + shown +
               paint(console::kColorCyan, fmt::format("   [ {}  -  {} ]", ageText, sizeText)) + "\n";
    // The two log labels are padded to the same 14 characters, so the paths line up.
    logMessage(fmt::format(" [ TEST   ]  {}:  {}  [ {}  -  {} ]", isDelete ? "Would delete  " : "Would compress",
                           shown, ageText, sizeText));
    // Large plans go out in pieces so the console keeps pace with the log,
    // and the log writer catches up long before its queue is full, so no
    // line of the listing falls back to standard error.
    if (++listed % kLinesBetweenLogFlushes == 0) flushLogQueue();
    // Checked after a line is added, so the buffer may pass 65536 bytes by up to one line. With
    // lines of 130 bytes, the 505th brings it to 65650 and triggers the write. This bounds memory
    // by the buffer instead of the plan's length.
    if (listing.size() > 64 * 1024) {
      console::writeOut(listing);
      listing.clear();
    }
  }
  // Writes what is left below the threshold; for a short plan that is the whole listing. The flush
  // after it covers the last lines of an incomplete hundred: with 250 files, the final 50.
  console::writeOut(listing);
  flushLogQueue();
  logMessage(" " + repeat("=", 88));
  console::writeOut(paint(compressStyle, "  " + repeat("=", 82)) + "\n");
}

}  // namespace tez::run
