// The copy-and-publish routine the three compressors share: opens the
// source safely, streams it through the method's encoder into a hidden
// temporary file and publishes the finished copy without replacing anything.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace tez::compress {

// The copy buffer; each encoder's output buffer has the same size.
inline constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Takes the compressed bytes an encoder produces.
using ByteSink = std::function<Status(std::string_view bytes)>;

// One method's streaming encoder. A failure of `out` is returned unchanged.
class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  virtual Status write(std::string_view input, const ByteSink& out) = 0;
  // Writes what is left and the trailer.
  virtual Status finish(const ByteSink& out) = 0;
};

// Builds the encoder once the source is open; its error is returned as is,
// so its text is the method's own ("failed to create gzip writer: ...").
using EncoderFactory = std::function<Result<std::unique_ptr<StreamEncoder>>(const platform::FileStatus& source)>;

// Recognises a complete copy already under the output name (resume.h).
class StreamDecoder;
using DecoderFactory = std::function<Result<std::unique_ptr<StreamDecoder>>()>;

// Writes path + suffix as described on Compressor::Compress and returns it.
Result<std::string> writeCompressedCopy(const std::string& path, std::string_view suffix, platform::FileSystem& fs,
                                        const EncoderFactory& makeEncoder, const DecoderFactory& makeDecoder);

// The same file, unchanged: identity, size and modification time.
bool sameFile(const platform::FileStatus& a, const platform::FileStatus& b);

// ".<base>.<pid>.<random>.tmp" in the folder of `beside`, the base name cut
// so the whole stays a valid file name.
std::string temporaryNameBeside(std::string_view beside);

}  // namespace tez::compress
