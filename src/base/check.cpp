// SPDX-License-Identifier: Apache-2.0
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tez {

void contractBroken(const char* file, int line, const char* condition) {
  // Straight to the stream: the log and the console may be what broke.
  (void)std::fprintf(stderr, "%s:%d: broken contract: %s\n", file, line, condition);
  (void)std::fflush(stderr);
  std::abort();
}

}  // namespace tez
