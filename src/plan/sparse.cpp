// SPDX-License-Identifier: Apache-2.0
#include "plan/sparse.h"

#include <algorithm>

#include "plan/folders.h"
#include "plan/scan.h"

namespace tez::plan {
namespace {

// The data the file holds, when it is mostly holes; nothing when it is not,
// or is no longer the file the walk saw.
std::optional<std::uint64_t> confirmedData(const fileAction& action, FolderOpener& folders,
                                           platform::FileSystem& fs) {
  const auto folder = folders.open(action.folder);
  if (!folder) return std::nullopt;
  const auto fd = fs.openRegularForRead(platform::Place(*folder, action.name()));
  if (!fd) return std::nullopt;
  std::optional<std::uint64_t> data;
  const auto now = fs.fstat(*fd);
  if (now && platform::sameFile(action.seen, *now)) {
    const std::uint64_t length = action.seen.size;
    const std::uint64_t enough = length / kDataShareOfLength + 1;
    data = mappedData(fs, *fd, length, enough);
    if (!data) data = action.seen.allocated;  // no map: the blocks decide
    if (!mostlyHoles(length, *data)) data.reset();
  }
  (void)fs.close(*fd);
  return data;
}

}  // namespace

bool mostlyHoles(std::uint64_t length, std::uint64_t data) {
  if (data >= length) return false;
  return data < length / kDataShareOfLength && length - data > kHolesAllowed;
}

std::optional<std::uint64_t> mappedData(platform::FileSystem& fs, int fd, std::uint64_t length, std::uint64_t enough) {
  std::uint64_t data = 0;
  std::uint64_t from = 0;
  while (from < length && data < enough) {
    const auto run = fs.nextData(fd, from);
    if (!run) return std::nullopt;
    if (run->none || run->start >= length) break;
    const std::uint64_t end = std::min(run->end, length);
    if (end <= run->start || run->start < from) return std::nullopt;  // a map that does not move on
    data += end - run->start;
    from = end;
  }
  return data;
}

void leaveMostlyHoles(ScanResult& result, ScanObserver& observer, platform::FileSystem& fs) {
  // The blocks first: an ordinary tree has no file they point at, and then
  // nothing is opened and the plan is not touched.
  const auto suspect = [](const fileAction& action) {
    return action.action == Action::compress && action.seen.kind() == platform::FileKind::regular &&
           mostlyHoles(action.seen.size, action.seen.allocated);
  };
  if (std::none_of(result.plan.begin(), result.plan.end(), suspect)) return;
  FolderOpener folders(fs);
  ActionPlan kept;
  for (fileAction& action : result.plan) {
    if (suspect(action)) {
      if (const auto data = confirmedData(action, folders, fs)) {
        observer.mostlyHoles(action.path(), action.seen.size, *data);
        continue;
      }
    }
    kept.push_back(std::move(action));
  }
  result.plan = std::move(kept);
}

}  // namespace tez::plan
