// SPDX-License-Identifier: Apache-2.0
// File removal with retries and the two attribute helpers that removal,
// compression and the PID file share. Nothing here prints or logs; each
// helper reports only through its result and keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tez {

// How removeFileRobust waits between its tries. The defaults are the real
// schedule: 6 tries, waits of 50, 100, 200, 400, 400 and 400 ms (a wait
// doubles while it is below 300 ms). The waits are the file system's
// sleepFor, which tests replace to run at once.
struct RemoveRetryPolicy {
  int tries = 6;
  std::chrono::milliseconds firstWait{50};
  std::chrono::milliseconds doubleWhileBelow{300};
};

// Deletes the file, retrying on any failure (a missing file included; a
// file whose owner write bit is clear gets it back and is tried again within
// the same try). After the last try the file is renamed to path +
// ".pending-delete", replacing a file of that name. Fails only when the
// rename fails too: "failed to delete and rename to pending: <cause>".
Status removeFileRobust(const std::string& path, platform::FileSystem& fs, const RemoveRetryPolicy& policy);
// The same for the file at a place, named `shown` in errors. With
// `expected`, every try first checks that the name still holds that file,
// unchanged, and otherwise fails with kChangedSinceScan, touching nothing.
Status removeFileRobust(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                        const RemoveRetryPolicy& policy, const platform::FileStatus* expected);

// The cause given when the file at a name is no longer the file that was
// judged (another file, or the same one written to since).
inline constexpr std::string_view kChangedSinceScan = "file changed since the scan";

// A file removeTogether moved under its private name
// (".<name>.<pid>.<16 hex digits>.deleting"), read back from that name: the
// file's own name and the process whose removal it was. A name too long to
// fit was cut: `original` is then only its start. Nothing when the name is
// not of that form.
struct AsideName {
  std::string original;
  std::int64_t ownerPid = 0;
  bool cut = false;
};
std::optional<AsideName> parseAsideName(std::string_view name);

// One plain removal of the file at a place; when it fails on a file whose
// owner write bit is clear, the bit is added, the removal tried once more,
// and the bit taken away again if that fails too.
platform::SysStatus removeOnce(const platform::Place& at, platform::FileSystem& fs);

// Where the system cannot tell whether a file is held open for writing,
// the caller's answer for the file (true: a writer holds it).
using OpenForWriting = std::function<bool(const platform::FileStatus&)>;

// Removes many files together, each only if it is the file judged: it is
// first moved under a private, unpredictable name in its folder (never
// replacing anything), and what bears that name must be the file expected
// (device, inode, size, modification time) and, a regular file, held open
// for writing by no other program; then the private names go together
// (FileSystem::unlinkAll). A file that fails the check is put back under
// its name, never replacing what took it since, and fails with
// kChangedSinceScan or "open for writing by another program" (`shown[i]`
// names it; the place's name when not given). One that cannot be moved or
// removed is handed to `alone(i)`, the caller's own way for one file (its
// retries, its read-only handling, its error texts), whose result stands.
// No new writer can open a file once it bears the private name, so the
// check holds until its removal. The results follow the order of the places.
std::vector<Status> removeTogether(std::span<const platform::Place> places,
                                   std::span<const platform::FileStatus> expected, platform::FileSystem& fs,
                                   const std::function<Status(std::size_t)>& alone,
                                   const OpenForWriting& openForWriting = {},
                                   std::span<const std::string> shown = {});

// The file's leading dot is what hides it here: succeeds when the file
// exists (a link is not followed), else the status error.
Status setHidden(const std::string& path, platform::FileSystem& fs);
// "Read-only" means the owner write bit is clear: adds it back. A file whose
// status cannot be read (a missing one) is success, untouched.
Status removeReadOnly(const std::string& path, platform::FileSystem& fs);

}  // namespace tez
