// SPDX-License-Identifier: Apache-2.0
#include "compress/gzip_members.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <cerrno>
#include <string>

#include "compress/copy.h"
#include "compress/resume.h"

namespace tez::compress {
namespace {

// Room for a member's header fields (name, comment, extra field) beyond the
// deflate data and the trailer: far more than any header this program
// writes, and the whole of the largest extra field.
constexpr std::size_t kHeaderAllowance = std::size_t{128} * 1024;
constexpr std::size_t kTrailerSize = 8;

// The fixed part of a member header as the program's writer sets it: the
// deflate method, FCOMMENT with or without FNAME on the first member and
// no flag on the later ones (which carry no time either), XFL 0, 2 or 4,
// and the operating system "unknown".
constexpr std::size_t kFixedHeader = 10;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kOsUnknown = 255;

bool oursHeader(std::string_view header, bool first) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(header[at]); };
  if (byte(0) != 0x1F || byte(1) != 0x8B || byte(2) != 8 || byte(9) != kOsUnknown) return false;
  if (byte(8) != 0 && byte(8) != 2 && byte(8) != 4) return false;
  if (first) return byte(3) == kFlagComment || byte(3) == (kFlagComment | kFlagName);
  return byte(3) == 0 && byte(4) == 0 && byte(5) == 0 && byte(6) == 0 && byte(7) == 0;
}

// The most input a member that decodes to one piece can take: the largest
// deflate data any compressor of the library makes of a piece, and its
// header and trailer. A member is decoded only once this much input is
// held, or at the end, so a member cut short is never taken for a bad one.
std::size_t largestMember() {
  return kHeaderAllowance + libdeflate_deflate_compress_bound(nullptr, kGzipPieceSize) + kTrailerSize;
}

class GzipDecoder final : public StreamDecoder {
 public:
  explicit GzipDecoder(GzipForm form)
      : decompressor_(libdeflate_alloc_decompressor()), largest_(largestMember()), form_(form) {}
  ~GzipDecoder() override { libdeflate_free_decompressor(decompressor_); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  Status init() const {
    if (decompressor_ == nullptr) return fail("libdeflate: cannot allocate a decompressor");
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    if (failed_ || finished_) return fail("gzip: input after the end of the check");
    pending_.append(input);
    // The next member's header is judged as soon as it is here, not once a
    // whole piece of input is held.
    if (form_ == GzipForm::ours) {
      if (Status ours = oursMember(); !ours) return ours;
    }
    while (pending_.size() - start_ >= largest_) {
      if (Status one = decodeMember(out); !one) return one;
    }
    // Drops what was decoded once it is at least half the buffer, so each
    // byte moves at most once or twice.
    if (start_ > 0 && start_ >= pending_.size() / 2) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    return {};
  }

  Status finish(const ByteSink& out) override {
    if (failed_ || finished_) return fail("gzip: the check is already finished");
    while (start_ < pending_.size()) {
      if (Status one = decodeMember(out); !one) return one;
    }
    finished_ = true;
    if (members_ == 0) return fail("gzip: no member");
    return {};
  }

  bool complete() const override { return finished_ && !failed_ && members_ > 0; }

 private:
  Status decodeMember(const ByteSink& out) {
    if (form_ == GzipForm::ours) {
      if (Status ours = oursMember(); !ours) return ours;
    }
    if (!out_) out_ = std::make_unique_for_overwrite<char[]>(kGzipPieceSize);
    std::size_t used = 0;
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor_, pending_.data() + start_, pending_.size() - start_, out_.get(),
                                      kGzipPieceSize, &used, &produced);
    if (result != LIBDEFLATE_SUCCESS) {
      failed_ = true;
      if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        return fail(fmt::format("gzip: member {} holds more than {} bytes", members_ + 1, kGzipPieceSize));
      }
      return fail(fmt::format("gzip: member {} is damaged or cut short", members_ + 1));
    }
    start_ += used;
    ++members_;
    lastProduced_ = produced;
    nextJudged_ = false;
    if (produced == 0) return {};
    return out({out_.get(), produced});
  }

  // Refuses the next member before it is decoded when it cannot be the
  // program's: one follows a member short of a piece, or its header is not
  // the writer's. A header cut short is left to the decoder to refuse.
  Status oursMember() {
    if (nextJudged_ || start_ == pending_.size()) return {};
    if (members_ > 0 && lastProduced_ != kGzipPieceSize) {
      failed_ = true;
      return fail(fmt::format("gzip: member {} follows a member shorter than a piece", members_ + 1));
    }
    if (pending_.size() - start_ < kFixedHeader) return {};
    if (!oursHeader(std::string_view(pending_).substr(start_, kFixedHeader), members_ == 0)) {
      failed_ = true;
      return fail(fmt::format("gzip: member {} has a header this program never writes", members_ + 1));
    }
    nextJudged_ = true;
    return {};
  }

  libdeflate_decompressor* decompressor_;
  std::size_t largest_;
  GzipForm form_;
  std::size_t lastProduced_ = 0;  // what the last member decoded to
  bool nextJudged_ = false;       // the next member's header was found ours
  std::string pending_;    // input not yet decoded starts at start_
  std::size_t start_ = 0;
  std::unique_ptr<char[]> out_;  // one decoded member
  std::size_t members_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<StreamDecoder>> makeGzipDecoder(GzipForm form) {
  auto decoder = std::make_unique<GzipDecoder>(form);
  if (Status ready = decoder->init(); !ready) return fail(ready.error());
  return decoder;
}

Status checkCompleteGzip(platform::FileSystem& fs, int fd) {
  const auto status = fs.fstat(fd);
  if (!status) return fail(Error::errnoOnly(status.error()));
  auto decoder = makeGzipDecoder(GzipForm::ours);
  if (!decoder) return fail(decoder.error());
  const ByteSink discard = [](std::string_view) -> Status { return {}; };
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  platform::SparseReader reader(fs, fd, status->size);
  for (;;) {
    const auto piece = reader.next(buffer.get(), kCopyBufferSize);
    if (!piece) return fail(Error::errnoOnly(piece.error()));
    if (piece->empty()) break;
    // Zeros the reader holds rather than bytes read: a hole.
    if (piece->data() != buffer.get()) return fail("gzip: a hole, which no copy of this program holds");
    if (Status taken = (*decoder)->write({piece->data(), piece->size()}, discard); !taken) return taken;
  }
  return (*decoder)->finish(discard);
}

}  // namespace tez::compress
