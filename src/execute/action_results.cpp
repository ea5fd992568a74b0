// SPDX-License-Identifier: Apache-2.0
#include "execute/action_results.h"

#include <unordered_set>

#include "base/text.h"
#include "base/time_span.h"
#include "plan/folders.h"

namespace tez::execute {
namespace {

// The byte sum goes through saturatingAdd so that very large sizes cannot overflow the signed
// total.
void add(CountAndBytes& figure, std::int64_t bytes) {
  ++figure.count;
  figure.bytes = saturatingAdd(figure.bytes, bytes);
}

}  // namespace

// With no rule extensions given, every copy is looked up under copyExtension.
ActionResults tallyActions(const plan::ActionPlan& plan, std::size_t notTaken,
                           const std::vector<ActionFailure>& failures, std::string_view copyExtension,
                           platform::FileSystem& fs) {
  return tallyActions(plan, notTaken, failures, copyExtension, {}, fs);
}

ActionResults tallyActions(const plan::ActionPlan& plan, std::size_t notTaken,
                           const std::vector<ActionFailure>& failures, std::string_view copyExtension,
                           const std::vector<std::string>& ruleExtensions, platform::FileSystem& fs) {
  ActionResults results;
  // Rule positions start at 1, and 0 means no rule decided the file. The list grows on demand: if
  // rule 3 comes first it is resized to 3 and entry 2 returned, with rules 1 and 2 at zero. A
  // later resize can invalidate the pointer, so use it at once.
  const auto byRule = [&results](const plan::fileAction& action) -> ActionResults::ByRule* {
    if (action.rule() == 0) return nullptr;
    if (results.byRule.size() < action.rule()) results.byRule.resize(action.rule());
    return &results.byRule[action.rule() - 1];
  };
  // A file without a rule, or with a rule beyond the end of the list, falls back to copyExtension.
  const auto extensionOf = [&](const plan::fileAction& action) {
    return action.rule() > 0 && action.rule() <= ruleExtensions.size() ? std::string_view(ruleExtensions[action.rule() - 1])
                                                                   : copyExtension;
  };
  // Holds views into `failures`, not copies, which therefore has to outlive the set.
  std::unordered_set<std::string_view> failed;
  for (const ActionFailure& failure : failures) failed.insert(failure.path);
  plan::FolderOpener folders(fs);
  // The minimum keeps the unsigned subtraction from wrapping: 10 planned and 3 not taken give 7,
  // while 12 not taken give 0.
  const std::size_t taken = plan.size() - std::min(notTaken, plan.size());
  for (std::size_t i = 0; i < taken; ++i) {
    const plan::fileAction& action = plan[i];
    // Tested before the kind of action, so a failed one enters neither the deleted or compressed
    // figures nor its rule's.
    if (!failed.empty() && failed.contains(action.path())) {
      add(results.failed, action.size());
    } else if (action.action == plan::Action::remove) {
      add(results.deleted, action.size());
      if (ActionResults::ByRule* rule = byRule(action)) add(rule->deleted, action.size());
    } else {
      // Source figures come from the scan, so they count even when the copy cannot be measured
      // below.
      add(results.compressed, action.size());
      if (ActionResults::ByRule* rule = byRule(action)) add(rule->compressed, action.size());
      results.compressedAllocated =
          saturatingAdd(results.compressedAllocated, static_cast<std::int64_t>(action.seen.allocated));
      if (const auto folder = folders.open(action.folder)) {
        const auto copy = fs.lstat(platform::Place(*folder, action.name() + std::string(extensionOf(action))));
        if (copy) {
          results.bytesAfterCompression =
              saturatingAdd(results.bytesAfterCompression, static_cast<std::int64_t>(copy->size));
          results.allocatedAfterCompression =
              saturatingAdd(results.allocatedAfterCompression, static_cast<std::int64_t>(copy->allocated));
        }
      }
    }
  }
  return results;
}

// Keeps the order and number of the failures; a path that failed twice is listed twice.
std::vector<PlaceProblem> failureProblems(const std::vector<ActionFailure>& failures) {
  std::vector<PlaceProblem> problems;
  problems.reserve(failures.size());
  for (const ActionFailure& failure : failures) problems.push_back({escapeControl(failure.path), failure.cause});
  return problems;
}

}  // namespace tez::execute
