// SPDX-License-Identifier: Apache-2.0
#include "report/plan_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "base/time_span.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "disk/format.h"
#include "plan/name_date.h"
#include "plan/rule_set.h"

namespace tez::report {
namespace {

using console::paint;
using console::repeat;
using std::chrono::nanoseconds;

// Prints what the planning stage finds and decides, on the console and in the log.
// `walkTreeAndReport` hands a `ScanPrinter` to `plan::walkTree`, which calls it back during the
// walk, so those lines fall between the skip header and the skip totals. The remaining functions
// print finished results: the plan's totals, the test listing, excluded and kept files, exclusion
// patterns and the space targets. Paths go through `escapeControl` before they are shown. Rules
// are numbered from 1, with 0 for a file no rule decided, so their vectors are read at the number
// minus one. Many blocks end with `flushLogQueue`, which keeps the log level with the console.
void reportEntryError(std::string_view what, const std::string& path, const Error& error) {
  const std::string place = fmt::format("{} ({}): ", what, escapeControl(path));
  console::report(
      {.badge = console::Badge::error, .style = console::kColorRed, .painted = place, .plain = error.text()});
}

// What the walk meets, on the console and in the log.
class ScanPrinter final : public plan::ScanObserver {
 public:
  // `record` may be null, and then unreadable places are printed but not collected. The printer
  // does not own the vector, which has to outlive it.
  explicit ScanPrinter(std::vector<execute::PlaceProblem>* record) : record_(record) {}
  void unreadable(std::string_view what, const std::string& path, const Error& error) override {
    reportEntryError(what, path, error);
    // The stored path is the escaped form, meant for display; it may differ from the real name and
    // should not be used to open the entry.
    if (record_) record_->push_back({escapeControl(path), error.text()});
  }
  void skipped(const std::string& path, std::int64_t age, std::int64_t size) override {
    printFileLine("  Skipping:  ", path, age, size, "");
  }
  // Keeps the log in step with the console; costs nothing when idle.
  void leftAlone() override { flushLogQueue(); }
  void mostlyHoles(const std::string& path, std::uint64_t length, std::uint64_t data) override {
    const std::string text = fmt::format(
        "{} left alone - mostly holes ({} long, {} of data): its copy would cost far more than its data",
        escapeControl(path), disk::formatSize(static_cast<std::int64_t>(length)),
        disk::formatSize(static_cast<std::int64_t>(data)));
    console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
  }

  void leftQuiet(const std::string& path, std::int64_t age, std::int64_t size) override {
    printFileLine("  Leaving for a later run:  ", path, age, size,
                  "  (changed within NetworkQuietMinutes on a network volume)");
  }

 private:
  // One file's line: its label, its path, its age and size, and why, on
  // the console (label and figures coloured) and in the log.
  static void printFileLine(std::string_view label, const std::string& path, std::int64_t age, std::int64_t size,
                            std::string_view why) {
    // `age` is a count of nanoseconds. The figures are formatted once and used for both outputs,
    // so the log and the console show the same numbers.
    const std::string figures =
        fmt::format("   [ {}  -  {} ]", disk::formatAge(nanoseconds(age)), disk::formatSize(size));
    const std::string shown = escapeControl(path);
    logMessage(fmt::format("{}{}{}{}", label, shown, figures, why));
    console::writeOut(paint(console::kColorYellow, label) + shown + paint(console::kColorCyan, figures) +
                      std::string(why) + "\n");
  }

  std::vector<execute::PlaceProblem>* record_;
};

// The rules are 82 signs wide on the console and 88 in the log. `printSkipTotals` uses the same
// two widths, and both functions have to change together for the block to stay even.
void printSkipHeader() {
  const std::string rule = "  " + repeat("─", 82);
  console::writeOut(paint(console::kColorOrange, "  Skipped overlapped file types:") + "\n" +
                    paint(console::kColorOrange, rule) + "\n");
  logMessage("  Skipped overlapped file types:");
  logMessage("  " + repeat("─", 88));
}

// Closes the block that `printSkipHeader` opened, so it is called only when that header was
// printed. A count of zero still prints a line, which tells the reader that the walk looked and
// found nothing to skip.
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

// The order of steps shapes the output: header, walk, `afterWalk`, warnings about idle rules,
// totals. `afterWalk` may be empty. It gets the same printer as the walk, so what it reports lands
// inside the skip block, and it runs before the result is read for the warnings and totals.
plan::ScanResult walkTreeAndReport(const std::string& logsDir, const plan::ScanSettings& settings,
                                   platform::FileSystem& fs, std::vector<execute::PlaceProblem>* unreadable,
                                   const AfterWalk& afterWalk) {
  // A rule of its own skip policy skips files as the top level's would.
  const auto skipsOverlaps = [](const plan::ScanSettings& scan) {
    // The skip policy alone is not enough: with an empty overlap list there is nothing to skip by,
    // and the block would only add noise.
    return !scan.overlapListEmpty && scan.policy == plan::OverlapPolicy::skip;
  };
  // One header and one total serve the whole run. A single rule with the skip policy is enough to
  // show them, even when the top level uses another policy.
  const bool showSkipBlocks = skipsOverlaps(settings) || std::ranges::any_of(settings.ruleSettings, skipsOverlaps);
  if (showSkipBlocks) printSkipHeader();
  // Puts the header on record before the walk starts to add its lines.
  flushLogQueue();

  ScanPrinter printer(unreadable);
  plan::ScanResult result = plan::walkTree(logsDir, settings, printer, fs);
  if (afterWalk) afterWalk(result, printer);
  warnRulesMatchingNothing(settings, result);

  if (showSkipBlocks) {
    printSkipTotals(result.skippedCount, result.skippedBytes);
    flushLogQueue();
  }
  return result;
}

// An empty plan gets a notice of its own in place of a total of zero files, and the function
// returns there.
void printPlanTotals(const plan::ActionPlan& plan, bool verbose, bool test) {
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
  // Overflow of a signed integer is undefined behaviour in C++, so the sizes are summed through
  // `saturatingAdd` and not with a plain `+=`.
  for (const auto& action : plan) totalBytes = saturatingAdd(totalBytes, action.size());
  const std::string total = fmt::format("          ⚠   Total files to process: {}, total size: {}  ⚠ ", plan.size(),
                                        disk::formatSize(totalBytes));
  const std::string rule = "  " + repeat("=", 82);
  std::string block = paint(bold, rule) + "\n" + paint(bold, total) + "\n" + paint(bold, rule) + "\n";
  // The blank lines set the totals apart from the line per file that a verbose run prints on the
  // console. A test run prints its listing instead and needs no gap.
  if (verbose && !test) block += "\n\n\n";
  console::writeOut(block);
  logMessage(" " + repeat("=", 88));
  logMessage(total);
  logMessage(" " + repeat("=", 88));
  flushLogQueue();
}

namespace {

// Which rule decided the file and which clock aged it, when the run has
// rules or ages a file from its name; empty otherwise.
std::string policyNote(const plan::fileAction& action, const plan::ScanSettings* scan) {
  // Null comes from the `printTestListing` overload without scan settings, and turns the notes off
  // for the whole listing.
  if (scan == nullptr) return {};
  // One rule that ages by name is enough to give every file a note, so that files aged by name and
  // by modification time can be told apart in the same listing.
  const bool anyFromName =
      scan->ageFromName || std::ranges::any_of(scan->ruleSettings, &plan::ScanSettings::ageFromName);
  if (!scan->rules && !anyFromName) return {};
  // Finds the settings that decided this file. Rule 3 reads `ruleSettings[2]`; rule 0, or a number
  // past the end of the vector, falls back to the top-level settings.
  const plan::ScanSettings& deciding =
      action.rule() > 0 && action.rule() <= scan->ruleSettings.size() ? scan->ruleSettings[action.rule() - 1] : *scan;
  std::string note;
  if (scan->rules) {
    note = action.rule() > 0 ? fmt::format("rule {}: {}", action.rule(), escapeControl(scan->rules->patterns(action.rule())))
                           : std::string("no rule: the top-level settings");
  }
  if (anyFromName) {
    // The separator is added only after a rule part. A file of rule 2 aged by its modification
    // time gets "(rule 2: ...; aged from the modification time)", while a run without rules starts
    // directly with "aged from".
    if (!note.empty()) note += "; ";
    // The name is searched only when the deciding settings ask for it. An empty `date` therefore
    // has two meanings, which the texts below keep apart: the name was searched and holds no date,
    // or it was not searched at all.
    const auto date = deciding.ageFromName ? plan::dateInName(action.name()) : std::nullopt;
    note += date ? fmt::format("aged from the name's date {}", date->text())
                 : std::string(deciding.ageFromName ? "aged from the modification time (no date in the name)"
                                                    : "aged from the modification time");
  }
  return "  (" + note + ")";
}

// Each file goes to the log at once but is gathered in `listing` for the console, which saves a
// write per file. A null `scan` leaves out the notes.
void listPlan(const plan::ActionPlan& plan, const plan::ScanSettings* scan) {
  const auto deleteStyle = console::kBoldOrange;
  const auto compressStyle = console::kBoldYellow;
  constexpr std::size_t kLinesBetweenLogFlushes = 100;
  // Counts files, not log lines. With notes on, a file takes two log lines, so up to 200 lines are
  // logged between two flushes.
  std::size_t listed = 0;
  std::string listing;
  // The plan lists the files of a folder one after another: its path is
  // built once for them.
  const plan::WalkedFolder* folder = nullptr;
  // Holds the path of the folder `folder` points to. The grouping matters only for speed: a folder
  // that turns up again later has its path built again. The raw pointer stays valid because the
  // plan's actions hold the folders throughout the loop.
  std::string folderPath;
  for (const plan::fileAction& action : plan) {
    if (action.folder.get() != folder) {
      folder = action.folder.get();
      folderPath = folder->path();
    }
    // Space retention's deletions say why; every other line is as it was.
    const std::string why =
        action.spaceReason ? fmt::format("  ({})", plan::retentionReasonText(*action.spaceReason)) : std::string();
    const std::string ageText = disk::formatAge(nanoseconds(action.age));
    const std::string sizeText = disk::formatSize(action.size());
    const bool isDelete = action.action == plan::Action::remove;
    const std::string_view label = isDelete ? "  🗑️  Would delete  :  " : "  📦  Would compress:  ";
    const std::string shown = escapeControl(action.pathIn(folderPath));
    listing += paint(isDelete ? deleteStyle : compressStyle, label) + shown +
               paint(console::kColorCyan, fmt::format("   [ {}  -  {} ]", ageText, sizeText)) +
               (why.empty() ? std::string() : paint(console::kColorOrange, why)) + "\n";
    logTagged(LogTag::test, fmt::format("{}:  {}  [ {}  -  {} ]{}", isDelete ? "Would delete  " : "Would compress",
                                        shown, ageText, sizeText, why));
    if (const std::string note = policyNote(action, scan); !note.empty()) {
      listing += paint(console::kColorGray, note) + "\n";
      logTagged(LogTag::test, note);
    }
    // Large plans go out in pieces so the console keeps pace with the log,
    // and the log writer catches up long before its queue is full, so no
    // line of the listing falls back to standard error.
    if (++listed % kLinesBetweenLogFlushes == 0) flushLogQueue();
    // The size is checked after each whole file, so a piece may run past 64 KiB by one file's
    // lines, but a file's line and its note are never split between writes.
    if (listing.size() > std::size_t{64} * 1024) {
      console::writeOut(listing);
      listing.clear();
    }
  }
  // Writes what is left since the last piece, which for a short plan is the whole listing.
  console::writeOut(listing);
  flushLogQueue();
  logMessage(" " + repeat("=", 88));
  console::writeOut(paint(compressStyle, "  " + repeat("=", 82)) + "\n");
}

}  // namespace

void printTestListing(const plan::ActionPlan& plan) { listPlan(plan, nullptr); }

void printTestListing(const plan::ActionPlan& plan, const plan::ScanSettings& scan) { listPlan(plan, &scan); }

// Called by `walkTreeAndReport` once the walk is over, since a rule counts as idle only when the
// whole tree has been seen. Without rules it does nothing.
void warnRulesMatchingNothing(const plan::ScanSettings& scan, const plan::ScanResult& walked) {
  if (!scan.rules) return;
  for (std::size_t position = 1; position <= scan.rules->size(); ++position) {
    // `ruleMatches` may be shorter than the list of rules, and a rule past its end counts as
    // unmatched. With three rules and counts of 4 and 0, rules 2 and 3 are warned about and rule 1
    // is passed over.
    if (position <= walked.ruleMatches.size() && walked.ruleMatches[position - 1] > 0) continue;
    const std::string text =
        fmt::format("{} matched no file", scan.rules->label(position));
    console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
  }
  flushLogQueue();
}

// `wouldBe` is the action the file would have had without the exclusion, and the pattern shown is
// the one that held it back, so a pattern that catches too much can be traced from the listing.
void printExcludedFiles(const std::vector<plan::ExcludedFile>& excluded) {
  std::string listing;
  for (const plan::ExcludedFile& file : excluded) {
    const std::string shown = escapeControl(file.path);
    const std::string would = file.wouldBe == plan::Action::remove ? "delete" : "compress";
    listing += paint(console::kColorGray, "  🔒  Excluded      :  ") + shown +
               paint(console::kColorCyan, fmt::format("   [ would {}; matches {} ]", would, file.pattern)) + "\n";
    logTagged(LogTag::test, fmt::format("Excluded      :  {}  [ would {}; matches {} ]", shown, would, file.pattern));
  }
  console::writeOut(listing);
  flushLogQueue();
}

void printKeptNewest(const std::vector<plan::KeptFile>& kept) {
  std::string listing;
  for (const plan::KeptFile& file : kept) {
    const std::string shown = escapeControl(file.path);
    // `keptAmong` is a number of files, not this file's rank: with 3, each kept file of the folder
    // reads "one of the 3 newest in its folder".
    const std::string why = fmt::format("kept: one of the {} newest in its folder", file.keptAmong);
    listing += paint(console::kColorGray, "  📌  Kept          :  ") + shown +
               paint(console::kColorCyan, fmt::format("   [ {} ]", why)) + "\n";
    logTagged(LogTag::test, fmt::format("Kept          :  {}  [ {} ]", shown, why));
  }
  console::writeOut(listing);
  flushLogQueue();
}

void printExclusionPatterns(const plan::Exclusions& exclusions) {
  std::string listing;
  for (const plan::Glob& glob : exclusions.globs()) {
    const std::string shown = escapeControl(glob.pattern());
    // The form the user gave is added only when it differs from the pattern in force; otherwise
    // the line would show the same text twice.
    const std::string given =
        glob.given() == glob.pattern() ? std::string() : fmt::format("   [ given as {} ]", escapeControl(glob.given()));
    listing += paint(console::kColorGray, "  🔒  Exclusion     :  ") + shown + paint(console::kColorCyan, given) + "\n";
    logTagged(LogTag::test, fmt::format("Exclusion     :  {}{}", shown, given));
  }
  console::writeOut(listing);
  flushLogQueue();
}

// Prints one line for each target that is set, and nothing when the outlook is not active.
void printRetentionOutlook(const plan::RetentionOutlook& outlook, const plan::SpaceTargets& targets, bool test) {
  if (!outlook.active) return;
  // The count and size belong to the outlook as a whole, not to one target. If 12 files are chosen
  // and both targets are set, both lines say 12 file(s); the numbers must not be added up.
  const auto line = [&](std::string_view name, bool reached, std::string_view detail) {
    // A test run deletes nothing, so its verdict is worded as a forecast.
    const std::string verdict = reached ? (test ? "would be reached" : "reached") : (test ? "would not be reached" : "not reached");
    const std::string text = fmt::format("{} {}: {} ({} file(s), {} planned for deletion to make room)", name, detail,
                                         verdict, outlook.result.chosen.size(), disk::formatSize(outlook.bytesPlanned));
    console::report({.badge = reached ? console::Badge::info : console::Badge::warning,
                     .style = reached ? console::kColorCyan : console::kOrangeBold, .painted = text});
  };
  // Zero means the target is not set, and its line is left out.
  if (targets.maxTotalBytes > 0) {
    line("MaxTotalSizeMB", outlook.result.sizeTargetReached,
         fmt::format("(at most {})", disk::formatSize(targets.maxTotalBytes)));
  }
  if (targets.minFreePercent > 0) {
    // When the volume could not be measured, the detail says so in place of the percentage; the
    // verdict is still taken from `freeTargetReached`.
    line("MinFreePercent", outlook.result.freeTargetReached,
         outlook.measured() ? fmt::format("(at least {} % free)", targets.minFreePercent)
                          : std::string("(the volume's figures could not be read)"));
  }
  // Shown in test mode only, because the sizes above are counted in blocks and may differ from the
  // file sizes in the listing. A file with two names frees its room only when both are deleted.
  if (test) {
    console::report({.badge = console::Badge::info, .style = console::kColorCyan,
                     .painted = "Space counted by the blocks files take on the volume (a file with several names "
                                "once, freed with its last name); a run measures the volume again after its "
                                "deletions"});
  }
  flushLogQueue();
}

}  // namespace tez::report
