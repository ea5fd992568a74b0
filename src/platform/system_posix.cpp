// SPDX-License-Identifier: Apache-2.0
#include "platform/system.h"

#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tez::platform {
namespace {

// Every private name carries the process id, so it is asked once or twice
// per file; the C library no longer remembers it and each ask is a system
// call. It is read once, and again in the child of every fork (the atfork
// handler runs there before anything else can ask).
class ProcessIdCache {
 public:
  static ProcessIdCache& instance() {
    static ProcessIdCache cache;
    return cache;
  }
  pid_t get() const { return pid_.load(std::memory_order_relaxed); }

 private:
  ProcessIdCache() : pid_(::getpid()) { (void)::pthread_atfork(nullptr, nullptr, &refreshInChild); }
  static void refreshInChild() { instance().pid_.store(::getpid(), std::memory_order_relaxed); }

  std::atomic<pid_t> pid_;
};

}  // namespace

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string homeDir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (auto home = getEnv("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still yields 0 but leaves found null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buffer, so the text is copied into the result before buffer is freed.
    return found->pw_dir;
  }
  return {};
}

std::string executableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string workingDir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  return cwd.string();
}

bool runningAsRoot() { return geteuid() == 0; }

std::int64_t processId() { return static_cast<std::int64_t>(ProcessIdCache::instance().get()); }

int logicalProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first: a process pinned to 2 of 8 processors gets 2, where the online
  // count below would give 8.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::uint32_t effectiveUserId() { return ::geteuid(); }

// glibc keeps a heap per thread that allocated (up to eight per processor)
// and hands back only the free top of each on its own.
void releaseFreeMemory() { (void)::malloc_trim(0); }

bool processExists(std::int64_t pid) {
  // kill treats zero and negative ids as process groups, and an id beyond pid_t would be changed
  // by the cast into a different one.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing and only checks the target; EPERM means it exists but may not be
  // signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

LocalTime localTime(std::time_t when) {
  LocalTime result;
  localtime_r(&when, &result.fields);
  // Seconds east of UTC, daylight saving included: 3600 for UTC+1.
  result.utcOffsetSeconds = result.fields.tm_gmtoff;
  return result;
}

std::optional<std::time_t> fromLocalTime(std::tm fields) {
  fields.tm_isdst = -1;  // the zone's own rule for that moment
  const std::time_t when = ::mktime(&fields);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

}  // namespace tez::platform
