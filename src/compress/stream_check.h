// SPDX-License-Identifier: Apache-2.0
// Whether a file holds a complete compressed stream, judged by the format's
// own checks: every gzip member's CRC-32 and size trailer, every zstd
// frame's content checksum, every LZ4 frame's content checksum. Only reads.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace tez::compress {

// The method is told by the output's extension (".gz", ".zst", ".lz4");
// any other extension is never complete. `fd` is read from where it stands
// to its end. False on a read error, a damaged or cut stream, a frame
// without a content checksum, or bytes after the last member or frame.
bool holdsCompleteStream(int fd, std::string_view extension, platform::FileSystem& fs);

}  // namespace tez::compress
