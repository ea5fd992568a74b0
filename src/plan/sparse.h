// SPDX-License-Identifier: Apache-2.0
// Files whose length is mostly holes. Compressing a file costs its length,
// holes included (they are compressed as zeros), while it holds little
// data: an 8 GiB hole would keep two cores busy for seconds and leave a
// copy of megabytes, a 16 TiB one for hours. Such a file is left alone and
// reported; every other file, an ordinary log with a small hole after a
// truncation or a preallocated one included, is compressed as ever.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace tez::plan {

struct ScanResult;
class ScanObserver;

// A file is mostly holes when it holds less than an eighth of its length as
// data and more than 64 MiB of it is holes: its copy would cost at least
// eight times its data, and at least the compression of 64 MiB of zeros.
inline constexpr std::uint64_t kDataShareOfLength = 8;
inline constexpr std::uint64_t kHolesAllowed = std::uint64_t{64} * 1024 * 1024;
bool mostlyHoles(std::uint64_t length, std::uint64_t data);

// The bytes of data in the open file's first `length` bytes, as the volume
// maps its data and holes; counting stops once `enough` is reached. Nothing
// when the volume keeps no such map (or reading it failed).
std::optional<std::uint64_t> mappedData(platform::FileSystem& fs, int fd, std::uint64_t length, std::uint64_t enough);

// Takes out of the plan each compression of a file that is mostly holes,
// telling the observer. The blocks a file takes suggest it (a cheap look,
// already made by the walk); the volume's map of its data confirms it, since
// a volume that compresses what it stores counts fewer blocks than a file's
// data. Where the volume keeps no map the blocks alone decide. A file that
// is no longer the one the walk saw stays planned: its action will say so.
void leaveMostlyHoles(ScanResult& result, ScanObserver& observer, platform::FileSystem& fs);

}  // namespace tez::plan
