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
// rename fails too: "failed to delete and rename to pending: <cause>"; or
// at once, without waits or the rename, when an attribute of the file or
// its folder forbids the removal (protectedFromRemoval).
Status removeFileRobust(const std::string& path, platform::FileSystem& fs, const RemoveRetryPolicy& policy);
// The same for the file at a place, named `shown` in errors. With
// `expected`, every try first checks that the name still holds that file,
// unchanged, and otherwise fails with changedSinceScan, touching nothing.
Status removeFileRobust(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                        const RemoveRetryPolicy& policy, const platform::FileStatus* expected);

// The failure when the file at a name is no longer the file that was
// judged (another file, or the same one written to since): "file changed
// since the scan", about `shown`. The text leaves the name out, since the
// line that shows it names the file ("Error deleting <shown> - ...").
Error changedSinceScan(ShownPath shown);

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

// Whether another program holds a file open for writing. Only notHeld
// lets a file leave its name; cannotTell keeps it as held does.
enum class WriterVerdict : std::uint8_t { notHeld, held, cannotTell };
struct WriterFinding {
  WriterVerdict verdict = WriterVerdict::notHeld;
  // held: the writer, "pid 1234, nginx", when the table named it;
  // cannotTell: why not.
  std::string detail;
  // notHeld by a lease, which stays while the descriptor is open
  // (FileSystem::writerArrived tells when a writer comes).
  bool leaseHeld = false;
};

// Where no lease can be had, the answer of the system's table of writers
// for the file. An empty one means: read the table afresh for this file.
using OpenForWriting = std::function<WriterFinding(const platform::FileStatus&)>;

// The table's answer for one file: held (naming the writer) when it lists
// the file, else notHeld only if it saw every process.
WriterFinding findInTable(const platform::WriterTable& table, const platform::FileStatus& file);

// The one check every removal passes: whether another program holds open
// for writing the file `fd` (a read-only descriptor of ours, on `file`) is
// open on. A lease answers first; where none can be had, the table does.
// With notHeld on a lease, the lease stays while `fd` is open.
WriterFinding checkWriters(int fd, const platform::FileStatus& file, platform::FileSystem& fs,
                           const OpenForWriting& table);

// The failure for a file that may not go: "<shown>: open for writing by
// another program (pid 1234, nginx)" or "<shown>: cannot tell whether
// another program writes it: <why>".
Error writerRefusal(std::string_view shown, const WriterFinding& finding);

// Where removing or moving the file failed with EPERM or EACCES: the error
// that ends the attempt at once when an attribute of the file or of its
// folder forbids it ("<shown> cannot be removed: the file is append-only"),
// since no retry can succeed; nothing when no such attribute is set.
std::optional<Error> protectedFromRemoval(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                                          int err);

// Removes many files together, each only if it is the file judged: it is
// first moved under a private, unpredictable name in its folder (never
// replacing anything, FileSystem::moveToPrivateName), and what bears that
// name must be the file expected (device, inode, size, modification time)
// and, a regular file, pass checkWriters, judged there just before its
// removal is handed over (FileSystem::unlinkAll's check), so the checks of
// the next files run while earlier removals wait for the device. A file
// that fails the check is put back under its name, never replacing what
// took it since, and fails with changedSinceScan or writerRefusal's text
// (`shown[i]` names it; the place's name when not given). One that cannot
// be moved, whose private name cannot be removed, or that the removals
// never reached (their queue failed half way) is checked the same way
// under its own name, and only a file that passes is handed to `alone(i)`,
// the caller's own way for one file (its retries, its read-only handling,
// its error texts), whose result stands; the lease of the check is held
// meanwhile. A file that an attribute keeps (append-only, immutable) fails
// at once. No new writer can open a file once it bears the private name,
// so the check holds until its removal. The results follow the order of
// the places.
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
