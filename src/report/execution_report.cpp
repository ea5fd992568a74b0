// SPDX-License-Identifier: Apache-2.0
#include "report/execution_report.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "console/progress.h"
#include "disk/format.h"

namespace tez::report {
namespace {

using console::paint;

std::string ageAndSize(const plan::fileAction& action) {
  return fmt::format("(age: {}, size: {})", disk::formatAge(std::chrono::nanoseconds(action.age)),
                     disk::formatSize(action.size()));
}

// The pool's events as lines. The bar exists from `started` to `finished`;
// lines printed meanwhile, from any thread, go above it.
class PoolReport final : public execute::ExecutionObserver {
 public:
  explicit PoolReport(bool verbose) : verbose_(verbose) {}

  void started(std::size_t planned) override {
    // The bar draws only when standard output is a terminal; otherwise it
    // passes messages through as plain lines.
    bar_ = std::make_shared<console::ProgressBar>(static_cast<std::int64_t>(planned));
    onScreen_.emplace(bar_);
  }

  void workerNotStarted(int index, int count, std::string_view cause, std::size_t goingOnWith) override {
    const std::string text = fmt::format("Could not start worker {} of {} ({}); going on with {}", index, count, cause,
                                         goingOnWith);
    console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
  }

  void actionEnded(const execute::ActionEnd& end) override {
    const std::string shown = escapeControl(end.action.path());
    const bool deletion = end.action.action == plan::Action::remove;
    switch (end.kind) {
      case execute::ActionEndKind::done:
        if (deletion) {
          told(fmt::format("Deleted    {}  {}", shown, ageAndSize(end.action)),
               fmt::format("     🗑️  Deleted: {}  {}", shown, ageAndSize(end.action)));
        } else {
          told(fmt::format("Compressed {}  {}", shown, ageAndSize(end.action)),
               fmt::format("  📦  Compressed: {}  {}", shown, ageAndSize(end.action)));
        }
        return;
      case execute::ActionEndKind::failed: {
        const std::string text =
            fmt::format("{} {} - {}", deletion ? "Error deleting" : "Error compressing", shown, end.cause);
        console::report({.badge = console::Badge::error, .style = console::kColorRed, .plain = text});
        return;
      }
      case execute::ActionEndKind::unexpected: {
        const std::string line =
            fmt::format(" [✖ Fatal Error]  An unexpected error occurred while processing {}: {}", shown, end.cause);
        logMessage(line);
        console::writeOut(paint(console::kColorRed, line) + "\n");
        return;
      }
    }
  }

  void progressed() override { bar_->add(1); }

  void finished() override {
    // The bar is full and gone before the closing rule, so it never draws
    // over the summary.
    bar_->finish();
    onScreen_.reset();
    console::writeOut(paint(console::kBoldYellow, "\n\n  " + console::repeat("=", 82)) + "\n");
  }

 private:
  // A success: in the log always, on the console in verbose mode.
  void told(const std::string& logLine, const std::string& consoleLine) const {
    logMessage(logLine);
    if (verbose_) console::writeOut(consoleLine + "\n");
  }

  const bool verbose_;
  std::shared_ptr<console::ProgressBar> bar_;
  std::optional<console::BarOnScreen> onScreen_;
};

}  // namespace

execute::ExecutionOutcome executePlanAndReport(const plan::ActionPlan& plan, const execute::ExecutionSettings& settings,
                                               std::stop_token stop, execute::ErrorList& errors,
                                               platform::FileSystem& fs) {
  PoolReport report(settings.verbose);
  return execute::executePlan(plan, settings, std::move(stop), errors, report, fs);
}

}  // namespace tez::report
