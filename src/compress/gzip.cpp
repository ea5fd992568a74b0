#include <fmt/format.h>
#include <zlib.h>

#include <optional>

#include "base/time_stamp.h"
#include "base/path.h"
#include "base/utf8.h"
#include "compress/compressors.h"
#include "compress/copy.h"
#include "compress/parallel_blocks.h"
#include "compress/resume.h"
#include "console/banner.h"
#include "disk/format.h"

namespace tez::compress {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kOsUnknown = 255;
constexpr std::size_t kXflOffset = 8;
// Blocks compressed on several threads: each is primed with the 32 KiB of
// input before it, so matches reach back as far as in one stream, and the
// size stays within a fraction of a percent of the one-thread copy.
constexpr int kRawWindowBits = -15;
constexpr std::size_t kParallelBlockSize = 128 * 1024;
constexpr std::size_t kDeflateWindow = 32 * 1024;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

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

int zlibLevelOf(int level) { return level == -1 ? Z_DEFAULT_COMPRESSION : level; }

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
    int ret = deflateInit2(&stream_, zlibLevelOf(level_), Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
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

void appendLittle32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The member header exactly as GzipEncoder has zlib write it: no FTEXT,
// FHCRC or FEXTRA, so the name and comment follow the fixed ten bytes.
std::string gzipHeader(int level, std::uint32_t mtime, const std::optional<std::string>& name,
                       const std::string& comment) {
  std::string header = {'\x1f', '\x8b', static_cast<char>(Z_DEFLATED)};
  header += static_cast<char>((name ? kFlagName : 0) | kFlagComment);
  appendLittle32(header, mtime);
  header += static_cast<char>(extraFlags(level));
  header += static_cast<char>(kOsUnknown);
  if (name) header.append(name->c_str(), name->size() + 1);
  header.append(comment.c_str(), comment.size() + 1);
  return header;
}

// Deflates one block of a member into raw deflate data that ends on a byte
// boundary (a sync flush), or with the final block for the last one, so the
// blocks joined in order are one deflate stream.
class DeflateBlockCompressor final : public BlockCompressor {
 public:
  ~DeflateBlockCompressor() override {
    if (initialised_) deflateEnd(&stream_);
  }

  Status init(int level) {
    const int ret = deflateInit2(&stream_, zlibLevelOf(level), Z_DEFLATED, kRawWindowBits, kMemLevel,
                                 Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) return fail(zlibError(ret));
    initialised_ = true;
    return {};
  }

  Status compress(BlockJob& job) override {
    int ret = deflateReset(&stream_);
    if (ret == Z_OK && job.history > 0) {
      ret = deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(job.input.data()),
                                 static_cast<uInt>(job.history));
    }
    if (ret != Z_OK) return fail(zlibError(ret));
    const std::string_view data = job.data();
    job.check = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    // The bound covers the data; the flush marker and a few bits more
    // fit in the margin, and the loop grows the room if ever they do not.
    constexpr std::size_t kMargin = 64;
    std::size_t produced = 0;
    job.output.resize(deflateBound(&stream_, data.size()) + kMargin);
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(job.output.data() + produced);
      stream_.avail_out = static_cast<uInt>(job.output.size() - produced);
      ret = deflate(&stream_, flush);
      produced = job.output.size() - stream_.avail_out;
      if (ret == Z_STREAM_ERROR || (ret == Z_BUF_ERROR && stream_.avail_out != 0)) return fail(zlibError(ret));
      const bool complete = job.last ? ret == Z_STREAM_END : stream_.avail_out != 0;
      if (complete) break;
      job.output.resize(job.output.size() * 2);
    }
    job.output.resize(produced);
    return {};
  }

 private:
  std::string zlibError(int ret) const {
    return fmt::format("zlib: {}", stream_.msg != nullptr ? stream_.msg : zError(ret));
  }

  z_stream stream_{};
  bool initialised_ = false;
};

// One gzip member whose deflate data is made block by block on several
// threads; the CRC-32 of the blocks is combined in order as they come back.
class ParallelGzipEncoder final : public StreamEncoder {
 public:
  ParallelGzipEncoder(int level, std::string header, int threads)
      : header_(std::move(header)),
        blocks_({.blockSize = kParallelBlockSize, .history = kDeflateWindow, .threads = threads},
                [level] -> Result<std::unique_ptr<BlockCompressor>> {
                  auto compressor = std::make_unique<DeflateBlockCompressor>();
                  if (Status ready = compressor->init(level); !ready) return fail(ready.error());
                  return compressor;
                }) {}

  Status write(std::string_view input, const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    return blocks_.write(input, sinkTo(out));
  }

  Status finish(const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    if (Status done = blocks_.finish(sinkTo(out)); !done) return done;
    std::string trailer;
    appendLittle32(trailer, crc_);
    appendLittle32(trailer, static_cast<std::uint32_t>(size_));  // ISIZE: the size modulo 2^32
    return out(trailer);
  }

 private:
  Status begin(const ByteSink& out) {
    if (begun_) return {};
    begun_ = true;
    return out(header_);
  }

  ParallelBlocks::BlockSink sinkTo(const ByteSink& out) {
    return [this, &out](const BlockJob& job) -> Status {
      const std::size_t size = job.data().size();
      crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, job.check, static_cast<z_off_t>(size)));
      size_ += size;
      return out(job.output);
    };
  }

  std::string header_;
  ParallelBlocks blocks_;
  bool begun_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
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
                                             platform::FileSystem& fs, int threads) const {
  const int used = static_cast<int>(ValidateLevel(level) ? level : DefaultLevel());
  return prepareCompressedCopy(source, Extension(), fs, [&](const platform::FileStatus& opened)
                                                        -> Result<std::unique_ptr<StreamEncoder>> {
    // The size shown in the comment is read afresh by name.
    const auto current = fs.lstat(source.place);
    const std::int64_t size = current ? static_cast<std::int64_t>(current->size) : 0;
    const std::int64_t seconds = opened.modified.seconds;
    const std::uint32_t mtime = seconds > 0 && seconds <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(seconds) : 0;
    std::optional<std::string> name = latin1Name(path::baseName(source.shown));
    if (threads > 1) {
      return std::make_unique<ParallelGzipEncoder>(used, gzipHeader(used, mtime, name, gzipComment(used, size)),
                                                   threads);
    }
    auto encoder = std::make_unique<GzipEncoder>(used, mtime, std::move(name), gzipComment(used, size));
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
