// SPDX-License-Identifier: Apache-2.0
// Takes the place of the application log for one test: every message sent
// through tez::logMessage while it lives is kept, in order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tez::testing {

class LogCapture final : public LogBackend {
 public:
  LogCapture() { installLogBackend(this); }
  ~LogCapture() override { installLogBackend(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void log(std::string_view message) override {
    std::lock_guard guard(lock_);
    messages_.emplace_back(message);
  }
  void flush() override {}
  std::vector<std::string> messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> messages_;
};

}  // namespace tez::testing
