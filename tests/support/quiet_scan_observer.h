// SPDX-License-Identifier: Apache-2.0
// A scan observer that drops what the walk tells it, for tests that want
// only the plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plan/scan.h"

namespace tez::testing {

class QuietScanObserver final : public plan::ScanObserver {
 public:
  void unreadable(std::string_view, const std::string&, const Error&) override {}
  void skipped(const std::string&, std::int64_t, std::int64_t) override {}
  void leftAlone() override {}
};

}  // namespace tez::testing
