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
// The piece of a copy made with small buffers (CompressSource::smallBuffers):
// such a copy is a valid gzip file of more members, read back by any
// decoder of whole members, though not of the program's own form.
inline constexpr std::size_t kSmallGzipPieceSize = std::size_t{1} * 1024 * 1024;

// Which members a decoder takes: any whole gzip members (as another
// program may write them), or only the program's own form: the ten fixed
// header bytes as its writer sets them (the first member with a comment,
// and a name or none; every later one with no field and no time), and
// every member but the last holding exactly one piece.
enum class GzipForm { anyMembers, ours };

// A decoder of one or more whole gzip members in a row, each checked against
// its CRC-32 and length. A member may decode to at most kGzipPieceSize bytes
// (ours never hold more); a bigger one is refused, so the memory stays
// bounded (about two pieces) whoever wrote the file. Complete once finish()
// found nothing but whole members: at least one, nothing after the last.
Result<std::unique_ptr<StreamDecoder>> makeGzipDecoder(GzipForm form = GzipForm::anyMembers);

// Reads the open file from its start; no error when it is a complete gzip
// file of the program's own form, else the reason (a read error keeps its
// error number). It stops at the first member not of that form and at the
// first hole (the program writes every byte of a copy), so a file that
// only looks like a copy costs at most its real members and one piece.
Status checkCompleteGzip(platform::FileSystem& fs, int fd);

}  // namespace tez::compress
