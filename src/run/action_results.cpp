/*
 * Judges a run by what is on the disk afterwards, not by what the actions reported. lookAtActions
 * goes through the part of the plan that was taken, compares each file with the device and inode
 * noted in the plan, and books it as deleted, compressed or failed with a cause. It has to run
 * after the actions, since it only looks and changes no file.
 */
#include "run/action_results.h"

#include <cerrno>

#include "base/text.h"
#include "base/time_span.h"
#include "run/folders.h"

namespace tez::run {
namespace {

constexpr std::string_view kStillThere = "the file is still there after its action (the application log has the cause)";

void add(CountAndBytes& figure, std::int64_t bytes) {
  ++figure.count;
  figure.bytes = saturatingAdd(figure.bytes, bytes);
}

}  // namespace

ActionResults lookAtActions(const ActionPlan& plan, std::size_t notTaken, std::string_view copyExtension,
                            platform::FileSystem& fs) {
  ActionResults results;
  FolderOpener folders(fs);
  // Takes the untaken actions to be the tail of the plan. min stops the unsigned subtraction from
  // wrapping: 10 planned with 3 not taken leaves 7, with 12 it leaves 0.
  const std::size_t taken = plan.size() - std::min(notTaken, plan.size());
  for (std::size_t i = 0; i < taken; ++i) {
    const fileAction& action = plan[i];
    const auto fails = [&](std::string cause) {
      add(results.failed, action.size);
      results.failures.push_back({escapeControl(action.path), std::move(cause)});
    };
    auto folder = folders.open(action.folder);
    if (!folder) {
      fails(folder.error().text());
      continue;
    }
    // A new file under the name (a log started afresh) is not the one the
    // action was about: only the same inode still there means it stayed.
    const auto source = fs.lstat(platform::Place(*folder, action.name()));
    // Only ENOENT proves the file gone; another lstat error counts as still there and fails the
    // action.
    const bool sourceGone = source ? source->device != action.seen.device || source->inode != action.seen.inode
                                   : source.error() == ENOENT;
    if (action.action == Action::remove) {
      if (sourceGone) {
        add(results.deleted, action.size);
      } else {
        fails(std::string(kStillThere));
      }
      continue;
    }
    const auto copy = fs.lstat(platform::Place(*folder, action.name() + std::string(copyExtension)));
    // A copy beside a source that is still there is a failure too.
    if (sourceGone && copy) {
      add(results.compressed, action.size);
      results.bytesAfterCompression = saturatingAdd(results.bytesAfterCompression, static_cast<std::int64_t>(copy->size));
    } else {
      fails(sourceGone ? "the file is gone and no compressed copy stands beside it" : std::string(kStillThere));
    }
  }
  return results;
}

}  // namespace tez::run
