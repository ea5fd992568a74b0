#include <fmt/format.h>
#include <lz4frame.h>

#include <array>

#include "compress/compressors.h"
#include "compress/copy.h"

namespace tez::compress {
namespace {

// Level 0 is the fast mode; 1 to 9 spread over liblz4's high-compression
// levels 3 to 12 (its frame writer uses the fast mode below 3).
constexpr std::array<int, 10> kLibraryLevels = {0, 3, 4, 5, 6, 8, 9, 10, 11, 12};

Error lz4Error(std::size_t code) { return Error(fmt::format("lz4: {}", LZ4F_getErrorName(code))); }

LZ4F_preferences_t framePreferences(int libraryLevel) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max4MB;
  preferences.frameInfo.blockMode = LZ4F_blockIndependent;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  preferences.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  preferences.frameInfo.frameType = LZ4F_frame;
  preferences.frameInfo.contentSize = 0;  // not recorded
  preferences.compressionLevel = libraryLevel;
  return preferences;
}

class Lz4Encoder final : public StreamEncoder {
 public:
  explicit Lz4Encoder(int libraryLevel)
      : preferences_(framePreferences(libraryLevel)),
        // Room for a whole block the frame writer may be holding back.
        capacity_(LZ4F_compressBound(kCopyBufferSize, &preferences_)),
        out_(new char[capacity_]) {}
  ~Lz4Encoder() override { LZ4F_freeCompressionContext(context_); }
  Lz4Encoder(const Lz4Encoder&) = delete;
  Lz4Encoder& operator=(const Lz4Encoder&) = delete;

  Status init() {
    const std::size_t created = LZ4F_createCompressionContext(&context_, LZ4F_VERSION);
    if (LZ4F_isError(created)) return fail(lz4Error(created));
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    const std::size_t size = LZ4F_compressUpdate(context_, out_.get(), capacity_, input.data(), input.size(), nullptr);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return size > 0 ? out({out_.get(), size}) : Status{};
  }

  Status finish(const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    const std::size_t size = LZ4F_compressEnd(context_, out_.get(), capacity_, nullptr);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return out({out_.get(), size});
  }

 private:
  // The frame header, written before the first block (or the end mark).
  Status begin(const ByteSink& out) {
    if (begun_) return {};
    begun_ = true;
    const std::size_t size = LZ4F_compressBegin(context_, out_.get(), capacity_, &preferences_);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return out({out_.get(), size});
  }

  LZ4F_preferences_t preferences_;
  std::size_t capacity_;
  std::unique_ptr<char[]> out_;
  LZ4F_cctx* context_ = nullptr;
  bool begun_ = false;
};

}  // namespace

Result<std::string> Lz4Compressor::Compress(const std::string& path, std::int64_t level,
                                            platform::FileSystem& fs) const {
  const std::int64_t used = ValidateLevel(level) ? level : DefaultLevel();
  const int libraryLevel = kLibraryLevels[static_cast<std::size_t>(used)];
  return writeCompressedCopy(path, Extension(), fs, [&](const platform::FileStatus&)
                                                        -> Result<std::unique_ptr<StreamEncoder>> {
    auto encoder = std::make_unique<Lz4Encoder>(libraryLevel);
    if (Status ready = encoder->init(); !ready) return fail(Error::wrap("failed to create lz4 writer: ", ready.error()));
    return encoder;
  });
}

}  // namespace tez::compress
