// SPDX-License-Identifier: Apache-2.0
// The gzip files this program writes are a series of members, one for each
// piece of the source (a file of one piece or less is one member). This unit
// reads such files back: a decoder for the checks that must know a copy is
// complete, and that check on an open file. Only reads; never writes a file.
#pragma once

#include <cstddef>
#include <memory>

#include "base/error.h"
#include "platform/files.h"

namespace tez::compress {

class StreamDecoder;

// The piece each member holds (the last may be shorter). A worker holds one
// piece of input and its compressed form at a time.
inline constexpr std::size_t kGzipPieceSize = std::size_t{16} * 1024 * 1024;

// A decoder of one or more whole gzip members in a row, each checked against
// its CRC-32 and length. A member may decode to at most kGzipPieceSize bytes
// (ours never hold more); a bigger one is refused, so the memory stays
// bounded (about two pieces) whoever wrote the file. Complete once finish()
// found nothing but whole members: at least one, nothing after the last.
Result<std::unique_ptr<StreamDecoder>> makeGzipDecoder();

// Reads the open file from its current position to its end in fixed-size
// chunks; no error when it is a complete gzip file as makeGzipDecoder
// judges it, else the reason (a read error keeps its error number).
Status checkCompleteGzip(platform::FileSystem& fs, int fd);

}  // namespace tez::compress
