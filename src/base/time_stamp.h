// SPDX-License-Identifier: Apache-2.0
// Time stamps in local time with the UTC offset: "2025-03-14 09:05:07 +01:00".
#pragma once

#include <chrono>
#include <string>

namespace tez {

std::string timeStamp(std::chrono::system_clock::time_point when);
inline std::string timeStampNow() { return timeStamp(std::chrono::system_clock::now()); }
// The moment the process started, in the same form; taken while the program
// loads, so every user (log lines, gzip comments) shows the same text.
const std::string& startTimeText();

}  // namespace tez
