// What the plan's actions left on disk, looked at once every worker has
// ended: which files were compressed (and the size of each copy), which
// deleted, which are still there. The figures of the run summary files and
// of space retention's second look come from here, since the execution
// itself reports only how many actions failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "run/scan.h"

namespace tez::run {

struct CountAndBytes {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

// A path and why something went wrong there.
struct PlaceProblem {
  std::string path;
  std::string cause;
};

struct ActionResults {
  CountAndBytes compressed;               // bytes: of the sources
  std::int64_t bytesAfterCompression = 0; // of the copies
  CountAndBytes deleted;
  CountAndBytes failed;
  std::vector<PlaceProblem> failures;
};

// Looks at every action of the plan that was dispatched (the first
// plan.size() - notTaken; dispatch follows plan order). A deletion took
// effect when the file is gone (its name is free or names another inode); a
// compression when the source is gone and a copy (name + extension) stands
// beside it. Anything else failed.
ActionResults lookAtActions(const ActionPlan& plan, std::size_t notTaken, std::string_view copyExtension,
                            platform::FileSystem& fs);

}  // namespace tez::run
