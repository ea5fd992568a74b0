// SPDX-License-Identifier: Apache-2.0
// What the plan's actions did, once every worker has ended: the execution
// names each failed action with its cause; every other action that was
// dispatched took effect, and a compression's copy is measured beside its
// source. The figures of the run summary files and of space retention's
// second look come from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "execute/execute.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::execute {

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
  // What the compressed sources and their copies take on the volume.
  std::int64_t compressedAllocated = 0;
  std::int64_t allocatedAfterCompression = 0;
  CountAndBytes deleted;
  CountAndBytes failed;
  // With rules: what each rule's files came to ([position - 1]; shorter
  // when the last rules decided nothing planned).
  struct ByRule {
    CountAndBytes compressed;
    CountAndBytes deleted;
  };
  std::vector<ByRule> byRule;
};

// Counts every action of the plan that was dispatched (the first
// plan.size() - notTaken; dispatch follows plan order): one named in
// `failures` failed, any other took effect. A compression's copy (name +
// extension) is measured through the walked folder; one that cannot be
// measured adds no bytes.
ActionResults tallyActions(const plan::ActionPlan& plan, std::size_t notTaken,
                           const std::vector<ActionFailure>& failures, std::string_view copyExtension,
                           platform::FileSystem& fs);
// The same where a rule's files have copies of their own kind: a file the
// rule at position p decided has the extension ruleExtensions[p - 1].
ActionResults tallyActions(const plan::ActionPlan& plan, std::size_t notTaken,
                           const std::vector<ActionFailure>& failures, std::string_view copyExtension,
                           const std::vector<std::string>& ruleExtensions, platform::FileSystem& fs);

// Each failure as the summary files show it: the path (control characters
// escaped) and the cause the execution gave.
std::vector<PlaceProblem> failureProblems(const std::vector<ActionFailure>& failures);

}  // namespace tez::execute
