// SPDX-License-Identifier: Apache-2.0
#include "base/time_stamp.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/system.h"

namespace tez {
namespace {
// Fixes the start time while static objects are initialised, before anything asks for it. The text
// lives in a function's static, so an earlier call from another file's initialiser is fine too and
// sets the same text.
[[maybe_unused]] const bool startTimeTaken = (startTimeText(), true);
}  // namespace

const std::string& startTimeText() {
  static const std::string text = timeStampNow();
  return text;
}

std::string timeStamp(std::chrono::system_clock::time_point when) {
  const auto local = platform::localTime(std::chrono::system_clock::to_time_t(when));
  const std::tm& t = local.fields;
  const long offsetMinutes = local.utcOffsetSeconds / 60;
  const long absMinutes = std::labs(offsetMinutes);
  // The sign is printed apart from the hours: an offset of -30 minutes has 0 hours and would
  // otherwise lose it.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offsetMinutes < 0 ? '-' : '+', absMinutes / 60,
                     absMinutes % 60);
}

}  // namespace tez
