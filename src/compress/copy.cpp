#include "compress/copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <random>
#include <utility>

#include "base/log.h"
#include "compress/resume.h"
#include "compress/temporaries.h"
#include "platform/system.h"

namespace tez::compress {
namespace {

// The temporary name must stay a valid file name (255 bytes) whatever the
// length of the output's base name.
constexpr std::size_t kMaxTemporaryBase = 200;
constexpr int kTemporaryTries = 8;
// The copy is unreadable by others until it is complete and takes the
// source's permission bits.
constexpr std::uint32_t kTemporaryPermissions = 0600;
constexpr std::uint32_t kPermissionBits = 0777;

Error openError(const std::string& path, int err) {
  // The platform refuses a link with ELOOP and any other kind of file with
  // EINVAL; both read better spelt out.
  if (err == ELOOP) return Error(path + ": is a symbolic link, not a regular file", err);
  if (err == EINVAL) return Error(path + ": not a regular file", err);
  return Error::fromErrno(path, err);
}

// Closes the source when the copy is made, whichever way.
class SourceFile {
 public:
  explicit SourceFile(platform::FileSystem& fs) : fs_(fs) {}
  ~SourceFile() {
    if (fd >= 0) fs_.close(fd);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  int fd = -1;

 private:
  platform::FileSystem& fs_;
};

// The output name is taken (err is EEXIST) or cannot be checked. A run
// killed after publishing its copy and before removing the source leaves a
// complete copy there: the job is then done. Anything else under the name
// is never touched.
Result<std::string> outputTaken(const std::string& output, const std::string& source,
                                const platform::FileStatus& before, platform::FileSystem& fs,
                                const DecoderFactory& makeDecoder, int err) {
  if (err == EEXIST && isCompleteCopyOf(output, source, before, fs, makeDecoder)) {
    logMessage(" [ Info   ]  Found a complete copy from an earlier run: " + output + "; finishing it");
    return output;
  }
  return fail(Error::wrap("failed to create output file: ", Error::fromErrno(output, err)));
}

// One read buffer per thread for its whole life: a run over many small
// files then neither allocates nor faults in a fresh one per file.
char* threadCopyBuffer() {
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  return buffer.get();
}

Error sourceChanged() { return Error::wrap("compression failed: ", Error("source changed during compression")); }

}  // namespace

bool sameFile(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified;
}

std::string temporaryNameBeside(std::string_view beside) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::size_t slash = beside.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : beside.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? beside : beside.substr(slash + 1);
  if (base.size() > kMaxTemporaryBase) base = base.substr(0, kMaxTemporaryBase);
  return fmt::format("{}.{}.{}.{:012x}.tmp", folder, base, platform::processId(),
                     generator() & 0xffffffffffffULL);
}

PreparedCopy::PreparedCopy() = default;

PreparedCopy PreparedCopy::alreadyPublished(std::string output) {
  PreparedCopy copy;
  copy.output_ = std::move(output);
  return copy;
}

PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept
    : fs_(other.fs_),
      source_(std::move(other.source_)),
      output_(std::move(other.output_)),
      before_(other.before_),
      makeDecoder_(std::move(other.makeDecoder_)),
      listed_(std::move(other.listed_)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      temporary_(std::exchange(other.temporary_, -1)) {}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    discard();
    fs_ = other.fs_;
    source_ = std::move(other.source_);
    output_ = std::move(other.output_);
    before_ = other.before_;
    makeDecoder_ = std::move(other.makeDecoder_);
    listed_ = std::move(other.listed_);
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
    temporary_ = std::exchange(other.temporary_, -1);
  }
  return *this;
}

PreparedCopy::~PreparedCopy() { discard(); }

void PreparedCopy::closeTemporary() noexcept {
  if (temporary_ >= 0) fs_->close(temporary_);
  temporary_ = -1;
}

// The temporary file is removed while it is still listed.
void PreparedCopy::discard() noexcept {
  closeTemporary();
  if (!temporaryPath_.empty()) (void)fs_->unlink(temporaryPath_);
  temporaryPath_.clear();
  listed_.reset();
}

void PreparedCopy::startWriteback() {
  if (temporary_ >= 0) fs_->startWriteback(temporary_);
}

Status PreparedCopy::makeDurable() {
  if (temporary_ < 0) return {};
  if (const auto synced = fs_->sync(temporary_); !synced) {
    discard();
    return fail(Error::wrap("failed to finalize compression: ", Error::fromErrno(output_, synced.error())));
  }
  closeTemporary();
  return {};
}

Result<std::string> PreparedCopy::publish() {
  if (temporaryPath_.empty()) return output_;
  if (Status durable = makeDurable(); !durable) return std::unexpected(durable.error());
  // Lines appended (or the file replaced) since the copy was made would be
  // lost with the source: the copy is dropped and a later run compresses
  // the file.
  if (const auto named = fs_->lstat(source_); !named || !sameFile(before_, *named)) {
    discard();
    return fail(sourceChanged());
  }
  if (const auto published = fs_->publishNoReplace(temporaryPath_, output_); !published) {
    discard();
    return compress::outputTaken(output_, source_, before_, *fs_, makeDecoder_, published.error());
  }
  temporaryPath_.clear();
  listed_.reset();
  return output_;
}

Result<PreparedCopy> prepareCompressedCopy(const std::string& path, std::string_view suffix,
                                           platform::FileSystem& fs, const EncoderFactory& makeEncoder,
                                           const DecoderFactory& makeDecoder) {
  PreparedCopy copy;
  copy.fs_ = &fs;
  copy.source_ = path;
  copy.output_ = path + std::string(suffix);
  copy.makeDecoder_ = makeDecoder;
  const std::string& output = copy.output_;

  SourceFile source(fs);
  const auto opened = fs.openRegularForRead(path);
  if (!opened) return fail(Error::wrap("failed to open source file: ", openError(path, opened.error())));
  source.fd = *opened;
  const auto before = fs.fstat(source.fd);
  if (!before) return fail(Error::wrap("failed to stat source file: ", Error::fromErrno(path, before.error())));
  copy.before_ = *before;

  const auto taken = [&](int err) -> Result<PreparedCopy> {
    auto done = outputTaken(output, path, *before, fs, makeDecoder, err);
    if (!done) return std::unexpected(done.error());
    return PreparedCopy::alreadyPublished(*done);
  };
  const auto existing = fs.lstat(output);
  if (existing) return taken(EEXIST);
  if (existing.error() != ENOENT) return taken(existing.error());
  for (int attempt = 0; attempt < kTemporaryTries && copy.temporary_ < 0; ++attempt) {
    const std::string name = temporaryNameBeside(output);
    copy.listed_.reset();
    copy.listed_ = std::make_unique<InProgressTemporary>(name);
    const auto created = fs.createExclusive(name, kTemporaryPermissions);
    if (created) {
      copy.temporary_ = *created;
      copy.temporaryPath_ = name;
    } else if (created.error() != EEXIST || attempt + 1 == kTemporaryTries) {
      return fail(Error::wrap("failed to create output file: ", Error::fromErrno(output, created.error())));
    }
  }

  auto encoder = makeEncoder(*before);
  if (!encoder) return fail(encoder.error());

  const ByteSink toCopy = [&](std::string_view bytes) -> Status {
    const auto written = fs.writeAll(copy.temporary_, bytes.data(), bytes.size());
    if (!written) return fail(Error::fromErrno(output, written.error()));
    return {};
  };
  // An encoder that fails because the file changed under it (a zstd frame
  // holds to the size it was given) reports the change itself.
  const auto changedOr = [&](Error error) {
    const auto now = fs.fstat(source.fd);
    return now && !sameFile(*before, *now) ? sourceChanged() : std::move(error);
  };
  char* const buffer = threadCopyBuffer();
  std::uint64_t total = 0;
  for (;;) {
    const auto got = fs.read(source.fd, buffer, kCopyBufferSize);
    if (!got) return fail(Error::wrap("compression failed: ", Error::fromErrno(path, got.error())));
    if (*got == 0) break;
    total += *got;
    if (Status put = (*encoder)->write({buffer, *got}, toCopy); !put) {
      return fail(changedOr(Error::wrap("compression failed: ", put.error())));
    }
  }
  if (Status finished = (*encoder)->finish(toCopy); !finished) {
    return fail(changedOr(Error::wrap("failed to finalize compression: ", finished.error())));
  }

  const auto after = fs.fstat(source.fd);
  const auto named = fs.lstat(path);
  if (!after || !named || total != before->size || !sameFile(*before, *after) || !sameFile(*before, *named)) {
    return fail(sourceChanged());
  }

  // Owner first: a change of owner may clear mode bits. Failures here are
  // ignored, as a copy without them is still sound.
  (void)fs.setOwner(copy.temporary_, before->owner, before->group);
  (void)fs.setPermissions(copy.temporary_, before->permissions & kPermissionBits);
  (void)fs.setTimes(copy.temporary_, before->modified, before->modified);
  return copy;
}

}  // namespace tez::compress
