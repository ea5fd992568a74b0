// SPDX-License-Identifier: Apache-2.0
// Files a killed run was removing, found by the walk under their private
// names, put back under their own names so no file stays hidden: an action
// like any other, taken after the walk and never in a dry run. A private
// name an exclusion matches, or whose own name it matches, is left as it
// is; so is one whose name is taken or cut. Each is told on the console and
// in the log.
#pragma once

#include <vector>

#include "plan/exclusions.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::execute {

// What became (in a dry run: would become) of one file under a private name.
enum class AsideFate {
  putBack,    // back under its name, and judged there
  excluded,   // a pattern matches its private name or its own name: left
  nameCut,    // its private name keeps only the start of its name: left
  nameTaken,  // another file has its name: left
  changed,    // no longer the file the walk saw: left
  failed,     // its folder could not be reached or the rename failed: left
};

struct PutBackRules {
  const plan::ScanSettings& scan;  // a file put back is judged as the walk judges
  const plan::Exclusions& exclusions;
  bool test = false;         // a dry run renames nothing and only says what a run would do
};

// Settles every file of `scanned.aside`, in order, and returns their fates
// in that order. A file put back (in a dry run: one that would be) is judged
// under its own name into `scanned`'s plan, so this run carries out what
// its removal left unfinished. Each file is reached through the folders the
// walk saw and renamed only while it is the file the walk saw, and never
// over another file. The log is drained as the lines go, so none falls
// back to standard error.
std::vector<AsideFate> putBackAside(plan::ScanResult& scanned, const PutBackRules& rules, plan::ScanObserver& observer,
                                    platform::FileSystem& fs);

}  // namespace tez::execute
