#include "compress/copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <random>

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

// Owns the open descriptors and, until the copy is published, the
// temporary file: every early return closes and removes what was made.
class CopyFiles {
 public:
  explicit CopyFiles(platform::FileSystem& fs) : fs_(fs) {}
  ~CopyFiles() {
    closeTemporary();
    if (!temporaryPath_.empty()) fs_.unlink(temporaryPath_);
    if (source_ >= 0) fs_.close(source_);
  }
  CopyFiles(const CopyFiles&) = delete;
  CopyFiles& operator=(const CopyFiles&) = delete;

  int source_ = -1;
  int temporary_ = -1;
  std::string temporaryPath_;  // empty once published

  void closeTemporary() {
    if (temporary_ >= 0) fs_.close(temporary_);
    temporary_ = -1;
  }

 private:
  platform::FileSystem& fs_;
};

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

Result<std::string> writeCompressedCopy(const std::string& path, std::string_view suffix, platform::FileSystem& fs,
                                        const EncoderFactory& makeEncoder, const DecoderFactory& makeDecoder) {
  // Declared first so it outlives the files: the temporary is removed while
  // it is still listed.
  std::optional<InProgressTemporary> listed;
  CopyFiles files(fs);

  const auto opened = fs.openRegularForRead(path);
  if (!opened) return fail(Error::wrap("failed to open source file: ", openError(path, opened.error())));
  files.source_ = *opened;
  const auto before = fs.fstat(files.source_);
  if (!before) return fail(Error::wrap("failed to stat source file: ", Error::fromErrno(path, before.error())));

  const std::string output = path + std::string(suffix);
  // The name is taken (err is EEXIST) or cannot be checked. A run killed
  // after publishing its copy and before removing the source leaves a
  // complete copy there: the job is then done, and our temporary file, if
  // any, is dropped. Anything else under the name is never touched.
  const auto outputTaken = [&](int err) -> Result<std::string> {
    if (err == EEXIST && isCompleteCopyOf(output, path, *before, fs, makeDecoder)) {
      logMessage(" [ Info   ]  Found a complete copy from an earlier run: " + output + "; finishing it");
      return output;
    }
    return fail(Error::wrap("failed to create output file: ", Error::fromErrno(output, err)));
  };
  const auto existing = fs.lstat(output);
  if (existing) return outputTaken(EEXIST);
  if (existing.error() != ENOENT) return outputTaken(existing.error());
  for (int attempt = 0; attempt < kTemporaryTries && files.temporary_ < 0; ++attempt) {
    const std::string name = temporaryNameBeside(output);
    listed.reset();
    listed.emplace(name);
    const auto created = fs.createExclusive(name, kTemporaryPermissions);
    if (created) {
      files.temporary_ = *created;
      files.temporaryPath_ = name;
    } else if (created.error() != EEXIST || attempt + 1 == kTemporaryTries) {
      return fail(Error::wrap("failed to create output file: ", Error::fromErrno(output, created.error())));
    }
  }

  auto encoder = makeEncoder(*before);
  if (!encoder) return fail(encoder.error());

  const ByteSink toCopy = [&](std::string_view bytes) -> Status {
    const auto written = fs.writeAll(files.temporary_, bytes.data(), bytes.size());
    if (!written) return fail(Error::fromErrno(output, written.error()));
    return {};
  };
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  std::uint64_t total = 0;
  for (;;) {
    const auto got = fs.read(files.source_, buffer.get(), kCopyBufferSize);
    if (!got) return fail(Error::wrap("compression failed: ", Error::fromErrno(path, got.error())));
    if (*got == 0) break;
    total += *got;
    if (Status put = (*encoder)->write({buffer.get(), *got}, toCopy); !put) {
      return fail(Error::wrap("compression failed: ", put.error()));
    }
  }
  if (Status finished = (*encoder)->finish(toCopy); !finished) {
    return fail(Error::wrap("failed to finalize compression: ", finished.error()));
  }

  // Lines appended (or the file replaced) meanwhile would be lost with the
  // source: the copy is dropped and a later run compresses the file.
  const auto after = fs.fstat(files.source_);
  const auto named = fs.lstat(path);
  if (!after || !named || total != before->size || !sameFile(*before, *after) || !sameFile(*before, *named)) {
    return fail(Error::wrap("compression failed: ", Error("source changed during compression")));
  }

  // Owner first: a change of owner may clear mode bits. Failures here are
  // ignored, as a copy without them is still sound.
  (void)fs.setOwner(files.temporary_, before->owner, before->group);
  (void)fs.setPermissions(files.temporary_, before->permissions & kPermissionBits);
  (void)fs.setTimes(files.temporary_, before->modified, before->modified);
  if (const auto synced = fs.sync(files.temporary_); !synced) {
    return fail(Error::wrap("failed to finalize compression: ", Error::fromErrno(output, synced.error())));
  }
  files.closeTemporary();
  if (const auto published = fs.publishNoReplace(files.temporaryPath_, output); !published) {
    return outputTaken(published.error());
  }
  files.temporaryPath_.clear();
  return output;
}

}  // namespace tez::compress
