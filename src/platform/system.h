// SPDX-License-Identifier: Apache-2.0
// Process facts and environment: variables, home folder, executable folder,
// working directory, privileges, process id, processor count, local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tez::platform {

// The variable's value, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);

// The user's home folder ($HOME, else the password database); empty when
// neither gives one.
std::string homeDir();
// The folder that holds the running executable (from /proc/self/exe);
// empty when it cannot be learned.
std::string executableDir();
// The current working directory; empty when it cannot be learned.
std::string workingDir();

bool runningAsRoot();
// The user the process acts as (its effective user id).
std::uint32_t effectiveUserId();
std::int64_t processId();
// Whether a process with that id exists (one of another user's included).
bool processExists(std::int64_t pid);
// Logical processors available to this process (its CPU affinity), at least 1.
int logicalProcessorCount();

// Hands the memory the allocator holds free back to the system, from the
// heaps of every thread. A task that used a few megabytes once on a thread
// of its own would otherwise keep them, in that thread's heap, until the
// process ends.
void releaseFreeMemory();

// Local broken-down time of a point in time, with its offset from UTC.
struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;
};
LocalTime localTime(std::time_t when);
// The moment local broken-down fields name (out-of-range fields carry over:
// day 32 is the next month's first; daylight saving time as the zone has
// it then); nothing when the system cannot place it.
std::optional<std::time_t> fromLocalTime(std::tm fields);

// The text of an error number this layer returned. On Windows the number
// is either an error number (EEXIST, ...) or a Win32 code whose text comes
// from FormatMessageW; std::system_category would read EACCES as a Win32
// code there. On POSIX it is strerror's text.
std::string errorText(int err);

// The program's arguments, handed over by Windows as UTF-16 (wmain), in
// UTF-8; an unpaired surrogate becomes U+FFFD. Defined by the Windows
// backend.
std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv);

}  // namespace tez::platform
