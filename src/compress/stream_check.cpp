// SPDX-License-Identifier: Apache-2.0
#include "compress/stream_check.h"

#include <lz4frame.h>
#include <zstd.h>

#include <memory>

#include "compress/copy.h"
#include "compress/gzip_members.h"
#include "compress/resume.h"

namespace tez::compress {
namespace {

// Decodes a whole file only to learn whether it is sound, choosing the decoder by extension. The
// zstd and LZ4 checks share readAll for input and throw the decoded bytes away. Each accepts the
// file only if reading succeeded, the decoder's last result was 0 and FrameStart saw the checksum
// flag.
constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
constexpr std::uint32_t kLz4Magic = 0x184D2204;

// Feeds the file to `step` a buffer at a time; `step` takes the bytes and
// says whether they were sound. True when every byte was taken.
template <class Step>
bool readAll(int fd, platform::FileSystem& fs, Step&& step) {
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  for (;;) {
    const auto got = fs.read(fd, buffer.get(), kCopyBufferSize);
    // A read error must not look like the end of the file, or a partly read stream could pass.
    if (!got) return false;
    if (*got == 0) return true;
    if (!step(buffer.get(), *got)) return false;
  }
}

// Members one after another, each checked against its CRC-32 and size.
bool completeGzip(int fd, platform::FileSystem& fs) { return static_cast<bool>(checkCompleteGzip(fs, fd)); }

bool completeZstd(int fd, platform::FileSystem& fs) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return false;
  const auto out = std::make_unique<char[]>(kCopyBufferSize);
  FrameStart start;
  // Starting at 1 makes an empty file incomplete, since the decoder is then never called.
  std::size_t pending = 1;  // 0 once a frame has ended and nothing followed
  const bool read = readAll(fd, fs, [&](char* bytes, std::size_t size) {
    start.note({bytes, size});
    ZSTD_inBuffer in{bytes, size, 0};
    // One call may stop with input left over because the output buffer is full, so it repeats,
    // reusing that buffer from its start.
    while (in.pos < in.size) {
      ZSTD_outBuffer output{out.get(), kCopyBufferSize, 0};
      pending = ZSTD_decompressStream(context.get(), &output, &in);
      // A content checksum that does not match is also reported as an error here.
      if (ZSTD_isError(pending)) return false;
    }
    return true;
  });
  // A frame without a checksum can decode without error even though its content was never
  // verified, so the flag is required too.
  return read && pending == 0 && start.checksummed(kZstdMagic);
}

bool completeLz4(int fd, platform::FileSystem& fs) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return false;
  const std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> context(raw,
                                                                                     &LZ4F_freeDecompressionContext);
  const auto out = std::make_unique<char[]>(kCopyBufferSize);
  FrameStart start;
  std::size_t hint = 1;  // 0 once a frame has ended
  const bool read = readAll(fd, fs, [&](char* bytes, std::size_t size) {
    start.note({bytes, size});
    std::size_t used = 0;
    while (used < size) {
      // Both sizes go in as limits and come back as the amounts used, so they are set anew each
      // round. If 60 of 100 input bytes are taken, the next round offers 40.
      std::size_t outSize = kCopyBufferSize;
      std::size_t inSize = size - used;
      hint = LZ4F_decompress(context.get(), out.get(), &outSize, bytes + used, &inSize, nullptr);
      if (LZ4F_isError(hint)) return false;
      used += inSize;
    }
    return true;
  });
  // A stream cut short leaves a hint above 0, because the decoder still expects input.
  return read && hint == 0 && start.checksummed(kLz4Magic);
}

}  // namespace

bool holdsCompleteStream(int fd, std::string_view extension, platform::FileSystem& fs) {
  // The match is exact, dot and case included: ".GZ" or "gz" gives false without reading the file.
  if (extension == ".gz") return completeGzip(fd, fs);
  if (extension == ".zst") return completeZstd(fd, fs);
  if (extension == ".lz4") return completeLz4(fd, fs);
  return false;
}

}  // namespace tez::compress
