// SPDX-License-Identifier: Apache-2.0
// Whether a file holds a complete compressed stream, judged by the format's
// own checks: every gzip member's CRC-32 and size trailer, every zstd
// frame's content checksum, every LZ4 frame's content checksum. Only reads.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace tez::compress {

// The method is told by the output's extension (".gz", ".zst", ".lz4");
// any other extension is never complete. `fd` is read from its start, and
// only as far as the stream can still be a copy of ours: false on a read
// error, a damaged or cut stream, a frame without a content checksum, a
// start that is not the method's own (a skippable frame), more than the one
// frame (zstd, LZ4) or a member not of the program's form (gzip), bytes
// after the end, or a hole (the program writes every byte of a copy).
bool holdsCompleteStream(int fd, std::string_view extension, platform::FileSystem& fs);

}  // namespace tez::compress
