// SPDX-License-Identifier: Apache-2.0
#include "execute/action_results.h"

#include <unordered_set>

#include "base/text.h"
#include "base/time_span.h"
#include "plan/folders.h"

namespace tez::execute {
namespace {

void add(CountAndBytes& figure, std::int64_t bytes) {
  ++figure.count;
  figure.bytes = saturatingAdd(figure.bytes, bytes);
}

}  // namespace

ActionResults tallyActions(const plan::ActionPlan& plan, std::size_t notTaken,
                           const std::vector<ActionFailure>& failures, std::string_view copyExtension,
                           platform::FileSystem& fs) {
  std::unordered_set<std::string_view> failed;
  for (const ActionFailure& failure : failures) failed.insert(failure.path);
  ActionResults results;
  plan::FolderOpener folders(fs);
  const std::size_t taken = plan.size() - std::min(notTaken, plan.size());
  for (std::size_t i = 0; i < taken; ++i) {
    const plan::fileAction& action = plan[i];
    if (!failed.empty() && failed.contains(action.path())) {
      add(results.failed, action.size());
    } else if (action.action == plan::Action::remove) {
      add(results.deleted, action.size());
    } else {
      add(results.compressed, action.size());
      results.compressedAllocated =
          saturatingAdd(results.compressedAllocated, static_cast<std::int64_t>(action.seen.allocated));
      if (const auto folder = folders.open(action.folder)) {
        const auto copy = fs.lstat(platform::Place(*folder, action.name() + std::string(copyExtension)));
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

std::vector<PlaceProblem> failureProblems(const std::vector<ActionFailure>& failures) {
  std::vector<PlaceProblem> problems;
  problems.reserve(failures.size());
  for (const ActionFailure& failure : failures) problems.push_back({escapeControl(failure.path), failure.cause});
  return problems;
}

}  // namespace tez::execute
