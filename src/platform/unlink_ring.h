// SPDX-License-Identifier: Apache-2.0
// Removal of many names through the kernel's submission queue (io_uring),
// which runs several removals at once: on a disk that discards freed blocks
// each one waits for the device. The Linux edition's way for unlinkAll.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/files.h"

namespace tez::platform {

// The result of each removal, in the order of the places; nothing when no
// queue can be had (an old kernel, a sandbox that forbids it), and the
// caller then removes the names one by one.
std::optional<std::vector<SysStatus>> unlinkThroughRing(std::span<const Place> places,
                                                        const FileSystem::RemovalCheck& mayRemove);

}  // namespace tez::platform
