// SPDX-License-Identifier: Apache-2.0
#include "compress/resume.h"

#include <algorithm>
#include <cstring>

namespace tez::compress {
namespace {

// Closes the descriptor when the check ends, whichever way.
class OpenFile {
 public:
  // Takes over an open descriptor, so the caller must not close it as well; a copied object would
  // close it twice.
  OpenFile(platform::FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~OpenFile() { fs_.close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  platform::FileSystem& fs_;
  int fd_;
};

// Compares decoded bytes with the source, reading it a chunk at a time as
// the decoded bytes arrive.
class SourceComparer {
 public:
  SourceComparer(platform::FileSystem& fs, int fd) : fs_(fs), fd_(fd), buffer_(new char[kCopyBufferSize]) {}

  // Decoded pieces and source chunks need not line up, so each round compares the shorter of the
  // two. With 10 decoded bytes and 4 left in the buffer, it matches 4, refills, then matches the
  // other 6.
  Status take(std::string_view decoded) {
    while (!decoded.empty()) {
      if (position_ == filled_ && !refill()) return fail("the copy is longer than the source");
      const std::size_t n = std::min(decoded.size(), filled_ - position_);
      if (std::memcmp(decoded.data(), buffer_.get() + position_, n) != 0) return fail("the copy differs");
      position_ += n;
      total_ += n;
      decoded.remove_prefix(n);
    }
    return {};
  }

  // Every byte of the source was matched, `size` in all.
  bool matchedAll(std::uint64_t size) { return position_ == filled_ && !refill() && !failed_ && total_ == size; }

 private:
  // False at the end of the source or on a read error.
  bool refill() {
    const auto got = fs_.read(fd_, buffer_.get(), kCopyBufferSize);
    // The flag stays set once a read fails. The return value alone cannot tell an error from the
    // end of the source, so matchedAll looks at the flag after its own last refill.
    failed_ = failed_ || !got;
    position_ = 0;
    filled_ = got ? *got : 0;
    return filled_ > 0;
  }

  platform::FileSystem& fs_;
  int fd_;
  std::unique_ptr<char[]> buffer_;
  // The bytes from position_ up to filled_ are read but not yet matched; both start at 0, so the
  // first take() reads the source.
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
  bool failed_ = false;
};

}  // namespace

void FrameStart::note(std::string_view input) {
  // Input may come in pieces of any size: after 3 bytes, a piece of 100 adds only its first 2.
  if (seen_.size() < kSize) seen_.append(input.substr(0, kSize - seen_.size()));
}

bool FrameStart::checksummed(std::uint32_t magic) const {
  if (seen_.size() < kSize) return false;
  std::uint32_t found = 0;
  // The magic number is stored lowest byte first, so bytes 04 22 4D 18 give 0x184D2204. The
  // unsigned cast keeps a byte of 0x80 or more from being sign-extended over the others.
  for (std::size_t i = 0; i < 4; ++i) found |= std::uint32_t{static_cast<unsigned char>(seen_[i])} << (8 * i);
  constexpr unsigned kContentChecksumBit = 0x04;
  return found == magic && (static_cast<unsigned char>(seen_[4]) & kContentChecksumBit) != 0;
}

bool isCompleteCopyOf(const platform::Place& output, const platform::Place& path,
                      const platform::FileStatus& source, platform::FileSystem& fs,
                      const DecoderFactory& makeDecoder) {
  constexpr std::uint32_t kGroupOrOthersWrite = 0022;
  const auto named = fs.lstat(output);
  if (!named || named->kind != platform::FileKind::regular) return false;
  // Refuses a link or any other kind that took the name since.
  const auto copyFd = fs.openRegularForRead(output);
  if (!copyFd) return false;
  const OpenFile copy(fs, *copyFd);
  const auto copyStatus = fs.fstat(copy.fd());
  // Owner and permissions come from the open descriptor, so they belong to the file being read
  // even if the name has moved on. Mode 0644 passes; 0664 has the group write bit and is refused.
  if (!copyStatus || copyStatus->owner != source.owner || (copyStatus->permissions & kGroupOrOthersWrite) != 0) {
    return false;
  }
  const auto sourceFd = fs.openRegularForRead(path);
  if (!sourceFd) return false;
  const OpenFile original(fs, *sourceFd);
  const auto opened = fs.fstat(original.fd());
  if (!opened || !sameFile(source, *opened)) return false;

  auto decoder = makeDecoder();
  if (!decoder) return false;
  SourceComparer comparer(fs, original.fd());
  const ByteSink compare = [&](std::string_view decoded) { return comparer.take(decoded); };
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  for (;;) {
    const auto got = fs.read(copy.fd(), buffer.get(), kCopyBufferSize);
    if (!got) return false;
    if (*got == 0) break;
    if (!(*decoder)->write({buffer.get(), *got}, compare)) return false;
  }
  // The order matters: finish() may still send decoded bytes to the comparer, so matchedAll can
  // judge only after it.
  if (!(*decoder)->finish(compare) || !(*decoder)->complete() || !comparer.matchedAll(source.size)) return false;

  // The descriptor shows whether the opened source changed during the comparison; the name shows
  // whether another file has taken its place.
  const auto after = fs.fstat(original.fd());
  const auto stillNamed = fs.lstat(path);
  return after && stillNamed && sameFile(source, *after) && sameFile(source, *stillNamed);
}

}  // namespace tez::compress
