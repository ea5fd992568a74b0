// SPDX-License-Identifier: Apache-2.0
// The folder of a file the program writes by its path (the run-summary
// files), reached from the root folder by folder, so that no link another
// user made or could replace on the way redirects what a run writes.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace tez::report {

// The folder that holds the last name of `path`, opened from the root one
// folder at a time without following links (a relative path is read from
// the working directory's full path, so its folders are judged too), and
// that name in it.
//
// A link on the way is followed only when nobody but root and the user
// running could have made it or put it there: it is owned by one of them,
// and its folder is owned by one of them and either writable by no one
// else or sticky (where only an entry's owner may replace it). Any other
// link refuses the path, the error naming the folder that holds it and the
// link. The last name is not judged: the caller creates or replaces it
// inside the folder's handle, never following it.
Result<platform::Place> reachTrustedFolder(const std::string& path, platform::FileSystem& fs);

}  // namespace tez::report
