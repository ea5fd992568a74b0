// SPDX-License-Identifier: Apache-2.0
#include "base/check.h"

#include <gtest/gtest.h>

namespace tez {
namespace {

TEST(Contracts, ABrokenOneStopsTheProcessNamingWhereAndWhat) {
  if (!kAssertionsOn) GTEST_SKIP() << "contract checks are off in this build";
  EXPECT_DEATH(TEZ_ASSERT(1 + 1 == 3), R"(check_test\.cpp:[0-9]+: broken contract: 1 \+ 1 == 3)");
  // A contract that holds lets the code go on.
  TEZ_ASSERT(1 + 1 == 2);
}

TEST(Contracts, TheConditionCostsNothingWhereChecksAreOff) {
  int evaluated = 0;
  TEZ_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, kAssertionsOn ? 1 : 0);
}

}  // namespace
}  // namespace tez
