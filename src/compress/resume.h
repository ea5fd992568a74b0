// SPDX-License-Identifier: Apache-2.0
// Recognises a complete copy that an earlier run published but could not
// follow with the removal of its source (it was killed in between). Only
// reads: never changes, replaces or removes the copy or the source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "compress/copy.h"
#include "platform/files.h"

namespace tez::compress {

// One method's streaming decoder.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Decodes the next compressed bytes into `out`. Fails on malformed input
  // and on any byte after the end of the one stream a copy holds.
  virtual Status write(std::string_view input, const ByteSink& out) = 0;
  // Decodes what the decoder still holds once the input has ended (a
  // decoder of whole members keeps the last one until then).
  virtual Status finish(const ByteSink& out) {
    (void)out;
    return {};
  }
  // The stream ended, complete, and its content checksum matched.
  virtual bool complete() const = 0;
};

// Notes the first bytes of a zstd or LZ4 frame: both put the content
// checksum flag in bit 2 of the descriptor byte after the magic number.
class FrameStart {
 public:
  void note(std::string_view input);
  // The frame began with `magic` and declares a content checksum.
  bool checksummed(std::uint32_t magic) const;

 private:
  static constexpr std::size_t kSize = 5;  // magic number and descriptor
  std::string seen_;
};

// Whether `output` is a regular file (not a link) holding one complete,
// checksummed stream that decodes to exactly the bytes of the file at
// `path`, which must be the file `source` describes (same file, size and
// modification time) both before and after the check. Both are read in
// fixed-size chunks. Only a copy its source's owner could have made counts:
// one owned by another user, or writable by group or others, could be
// rewritten by someone else once it is taken over, and is never trusted.
bool isCompleteCopyOf(const platform::Place& output, const platform::Place& path,
                      const platform::FileStatus& source, platform::FileSystem& fs,
                      const DecoderFactory& makeDecoder);

}  // namespace tez::compress
