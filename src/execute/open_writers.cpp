// SPDX-License-Identifier: Apache-2.0
#include "execute/open_writers.h"

#include <algorithm>

namespace tez::run {

bool OpenWriters::holds(const platform::FileStatus& file) {
  std::call_once(taken_, [&] {
    writers_ = fs_.filesOpenForWriting();
    // The lookup below is a binary search and needs this order. Once call_once has returned, the
    // table never changes, so threads read it without a lock.
    std::sort(writers_.begin(), writers_.end());
  });
  return std::binary_search(writers_.begin(), writers_.end(), platform::FileIdentity{file.device, file.inode});
}

}  // namespace tez::run
