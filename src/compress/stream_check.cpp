// SPDX-License-Identifier: Apache-2.0
#include "compress/stream_check.h"

#include <lz4frame.h>
#include <zstd.h>

#include <memory>
#include <string>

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

// Feeds the file's data to `step` a piece at a time; `step` takes the
// bytes and says whether they were sound. True when every byte was taken.
// The program writes every byte of a copy, so a hole (which the reader
// reports without reading it) is never part of one of ours: the first ends
// the check, and a long file of holes costs only the data before them.
template <class Step>
bool readAll(int fd, platform::FileSystem& fs, Step&& step) {
  const auto status = fs.fstat(fd);
  if (!status) return false;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  platform::SparseReader reader(fs, fd, status->size);
  for (;;) {
    const auto piece = reader.next(buffer.get(), kCopyBufferSize);
    if (!piece) return false;
    if (piece->empty()) return true;
    if (piece->data() != buffer.get()) return false;  // zeros the reader holds: a hole
    if (!step(piece->data(), piece->size())) return false;
  }
}

// Gathers a stream's first four bytes. Each method's copy is one frame that
// starts with that method's magic number; any other start (a skippable
// frame above all, which the program never writes) is refused at once,
// before its declared length is read.
class MagicGate {
 public:
  explicit MagicGate(std::uint32_t magic) : magic_(magic) {}
  // False once four bytes are seen and they are not the magic number.
  bool pass(std::string_view input) {
    while (seen_ < 4 && !input.empty()) {
      value_ |= std::uint32_t{static_cast<unsigned char>(input.front())} << (8 * seen_);
      ++seen_;
      input.remove_prefix(1);
    }
    return seen_ < 4 || value_ == magic_;
  }

 private:
  std::uint32_t magic_;
  std::uint32_t value_ = 0;
  unsigned seen_ = 0;
};

// Members one after another, each of the program's own form, each checked
// against its CRC-32 and size.
bool completeGzip(int fd, platform::FileSystem& fs) { return static_cast<bool>(checkCompleteGzip(fs, fd)); }

// Exactly one frame: the program's zstd copy is the whole source in one
// frame, so a byte after its end is not ours and ends the check.
bool completeZstd(int fd, platform::FileSystem& fs) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return false;
  const auto out = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  FrameStart start;
  MagicGate gate(kZstdMagic);
  bool ended = false;
  const bool read = readAll(fd, fs, [&](const char* bytes, std::size_t size) {
    start.note({bytes, size});
    if (ended || !gate.pass({bytes, size})) return false;
    ZSTD_inBuffer in{bytes, size, 0};
    bool outputFull = false;
    while (!ended && (in.pos < in.size || outputFull)) {
      ZSTD_outBuffer output{out.get(), kCopyBufferSize, 0};
      const std::size_t before = in.pos;
      const std::size_t pending = ZSTD_decompressStream(context.get(), &output, &in);
      if (ZSTD_isError(pending)) return false;
      ended = pending == 0;
      outputFull = output.pos == output.size;
      if (!ended && !outputFull && in.pos == before && in.pos < in.size) return false;  // no progress
    }
    return in.pos == in.size;
  });
  return read && ended && start.checksummed(kZstdMagic);
}

// Exactly one frame, as for zstd: the program's LZ4 copy is one frame.
bool completeLz4(int fd, platform::FileSystem& fs) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return false;
  const std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> context(raw,
                                                                                     &LZ4F_freeDecompressionContext);
  const auto out = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  FrameStart start;
  MagicGate gate(kLz4Magic);
  bool ended = false;
  const bool read = readAll(fd, fs, [&](const char* bytes, std::size_t size) {
    start.note({bytes, size});
    if (ended || !gate.pass({bytes, size})) return false;
    std::size_t used = 0;
    bool outputFull = false;
    while (!ended && (used < size || outputFull)) {
      std::size_t outSize = kCopyBufferSize;
      std::size_t inSize = size - used;
      const std::size_t hint = LZ4F_decompress(context.get(), out.get(), &outSize, bytes + used, &inSize, nullptr);
      if (LZ4F_isError(hint)) return false;
      used += inSize;
      ended = hint == 0;
      outputFull = outSize == kCopyBufferSize;
      if (!ended && !outputFull && inSize == 0 && used < size) return false;  // no progress
    }
    return used == size;
  });
  return read && ended && start.checksummed(kLz4Magic);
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
