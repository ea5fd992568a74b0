// What both editions' file layers share.
#include <limits>

#include "platform/files.h"

namespace tez::platform {

std::int64_t nanosecondsSinceEpoch(FileTime time) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(time.seconds, kNanosecondsPerSecond, &ns) ||
      __builtin_add_overflow(ns, time.nanoseconds, &ns)) {
    return time.seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

}  // namespace tez::platform
