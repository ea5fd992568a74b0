#include <fmt/format.h>
#include <zlib.h>

#include <optional>

#include "base/time_stamp.h"
#include "base/path.h"
#include "base/utf8.h"
#include "compress/compressors.h"
#include "compress/copy.h"
#include "compress/resume.h"
#include "console/banner.h"
#include "disk/format.h"

namespace tez::compress {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kOsUnknown = 255;
constexpr std::size_t kXflOffset = 8;

// The base name in ISO 8859-1, or nothing when it is not valid UTF-8 or
// holds a character beyond U+00FF.
std::optional<std::string> latin1Name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const utf8::CodePoint point = utf8::decode(name, i);
    if (!point.valid || point.value > 0xFF) return std::nullopt;
    out += static_cast<char>(point.value);
    i += point.size;
  }
  return out;
}

std::string gzipComment(std::int64_t level, std::int64_t sourceSize) {
  return fmt::format(
      "\n Compressed by Tez Log Rotation Utility\n Version: {}\n"
      " Made by the Tez Log Rotation developers\n"
      "\n Compression Method: {}\n Compression Level : {}\n Compression Date  : {}\n Original Size     : {} ({} "
      "bytes)\n",
      console::kVersionText, "gzip", level, startTimeText(), disk::formatSize(sourceSize), sourceSize);
}

// zlib derives XFL from the level itself but gives the stored level 0 the
// "fastest" mark; the field must read 2 at level 9, 4 at level 1, else 0.
unsigned char extraFlags(int level) { return level == 9 ? 2 : (level == 1 ? 4 : 0); }

class GzipEncoder final : public StreamEncoder {
 public:
  GzipEncoder(int level, std::uint32_t mtime, std::optional<std::string> name, std::string comment)
      : level_(level), name_(std::move(name)), comment_(std::move(comment)), out_(new char[kCopyBufferSize]) {
    header_.time = mtime;
    header_.os = kOsUnknown;
    header_.name = name_ ? reinterpret_cast<Bytef*>(name_->data()) : Z_NULL;
    header_.comment = reinterpret_cast<Bytef*>(comment_.data());
  }
  ~GzipEncoder() override {
    if (initialised_) deflateEnd(&stream_);
  }

  Status init() {
    const int zlibLevel = level_ == -1 ? Z_DEFAULT_COMPRESSION : level_;
    int ret = deflateInit2(&stream_, zlibLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) return fail(zlibError(ret));
    initialised_ = true;
    ret = deflateSetHeader(&stream_, &header_);
    if (ret != Z_OK) return fail(zlibError(ret));
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    return pump(Z_NO_FLUSH, out);
  }

  Status finish(const ByteSink& out) override { return pump(Z_FINISH, out); }

 private:
  std::string zlibError(int ret) const {
    return fmt::format("zlib: {}", stream_.msg != nullptr ? stream_.msg : zError(ret));
  }

  Status pump(int flush, const ByteSink& out) {
    int ret = Z_OK;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kCopyBufferSize);
      ret = deflate(&stream_, flush);
      // Z_BUF_ERROR with room left means no progress is possible.
      if (ret == Z_STREAM_ERROR || (ret == Z_BUF_ERROR && stream_.avail_out != 0)) return fail(zlibError(ret));
      const std::size_t produced = kCopyBufferSize - stream_.avail_out;
      if (emitted_ <= kXflOffset && kXflOffset < emitted_ + produced) {
        out_[kXflOffset - emitted_] = static_cast<char>(extraFlags(level_));
      }
      emitted_ += produced;
      if (produced > 0) {
        if (Status sent = out({out_.get(), produced}); !sent) return sent;
      }
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    return {};
  }

  int level_;
  std::optional<std::string> name_;
  std::string comment_;
  gz_header header_{};
  z_stream stream_{};
  bool initialised_ = false;
  std::uint64_t emitted_ = 0;
  std::unique_ptr<char[]> out_;
};

// Accepts exactly one gzip member ending at the end of the input; zlib
// checks the member's CRC-32 and length before it reports the end.
class GzipDecoder final : public StreamDecoder {
 public:
  GzipDecoder() : out_(new char[kCopyBufferSize]) {}
  ~GzipDecoder() override {
    if (initialised_) inflateEnd(&stream_);
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  Status init() {
    const int ret = inflateInit2(&stream_, kGzipWindowBits);
    if (ret != Z_OK) return fail(fmt::format("zlib: {}", zError(ret)));
    initialised_ = true;
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    if (ended_) return input.empty() ? Status{} : fail("gzip: data after the end of the member");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kCopyBufferSize);
      const int ret = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that more input is needed.
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return fail(fmt::format("zlib: {}", zError(ret)));
      const std::size_t produced = kCopyBufferSize - stream_.avail_out;
      if (produced > 0) {
        if (Status sent = out({out_.get(), produced}); !sent) return sent;
      }
      ended_ = ret == Z_STREAM_END;
    } while (!ended_ && (stream_.avail_in > 0 || stream_.avail_out == 0));
    if (ended_ && stream_.avail_in > 0) return fail("gzip: data after the end of the member");
    return {};
  }

  bool complete() const override { return ended_; }

 private:
  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
  std::unique_ptr<char[]> out_;
};

}  // namespace

Result<PreparedCopy> GzipCompressor::Prepare(const CompressSource& source, std::int64_t level,
                                             platform::FileSystem& fs) const {
  const int used = static_cast<int>(ValidateLevel(level) ? level : DefaultLevel());
  return prepareCompressedCopy(source, Extension(), fs, [&](const platform::FileStatus& opened)
                                                        -> Result<std::unique_ptr<StreamEncoder>> {
    // The size shown in the comment is read afresh by name.
    const auto current = fs.lstat(source.place);
    const std::int64_t size = current ? static_cast<std::int64_t>(current->size) : 0;
    const std::int64_t seconds = opened.modified.seconds;
    const std::uint32_t mtime = seconds > 0 && seconds <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(seconds) : 0;
    auto encoder = std::make_unique<GzipEncoder>(used, mtime, latin1Name(path::baseName(source.shown)), gzipComment(used, size));
    if (Status ready = encoder->init(); !ready) {
      return fail(Error::wrap("failed to create gzip writer: ", ready.error()));
    }
    return encoder;
  }, [] -> Result<std::unique_ptr<StreamDecoder>> {
    auto decoder = std::make_unique<GzipDecoder>();
    if (Status ready = decoder->init(); !ready) return fail(ready.error());
    return decoder;
  });
}

}  // namespace tez::compress
