// Process facts and environment: variables, home folder, executable folder,
// working directory, privileges, process id, processor count, local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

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

// Local broken-down time of a point in time, with its offset from UTC.
struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;
};
LocalTime localTime(std::time_t when);

}  // namespace tez::platform
