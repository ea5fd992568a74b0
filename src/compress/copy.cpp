// SPDX-License-Identifier: Apache-2.0
#include "compress/copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <random>
#include <span>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "base/private_name.h"
#include "base/remove.h"
#include "base/text.h"
#include "compress/resume.h"
#include "compress/reuse_pool.h"
#include "compress/temporaries.h"
#include "platform/system.h"

namespace tez::compress {
namespace {

// The temporary name must stay a valid file name (255 bytes) whatever the
// length of the output's base name.
constexpr int kTemporaryTries = 8;
// The copy is unreadable by others until it is complete and takes the
// source's permission bits.
constexpr std::uint32_t kTemporaryPermissions = 0600;
constexpr std::uint32_t kPermissionBits = 0777;
constexpr std::uint32_t kGroupBits = 0070;

using BufferPool = ReusePool<std::unique_ptr<char[]>>;

// Read buffers kept from copy to copy: a run over many small files then
// neither allocates nor faults in a fresh one per file.
BufferPool::Lease copyBuffer() {
  static BufferPool pool;
  return pool.take([] { return std::make_unique_for_overwrite<char[]>(kCopyBufferSize); });
}

// Gives the temporary file what decides who may use its source: owner and
// group, access ACL and labels, and permission bits (its time is set
// before, see finishTemporary). The copy grants no one what the source did
// not: a piece of access it cannot be given keeps it from being published.
Status giveSourceAccess(platform::FileSystem& fs, int sourceFd, int copyFd, const platform::FileStatus& source,
                        const platform::FileStatus& copy, const std::string& outputShown) {
  const auto failed = [&](const std::string& what, int err) {
    return fail(Error::wrap("failed to finalize compression: ", Error::fromErrno(outputShown + ": " + what, err)));
  };
  std::uint32_t permissions = source.permissions & kPermissionBits;
  // Owner first: a change of owner clears the set-id bits. Only root may
  // give a file away; an owner may still give it a group it belongs to. A
  // copy that was created with the source's owner and group needs no
  // change.
  const bool ownedAlready = copy.owner == source.owner && copy.group == source.group;
  if (!ownedAlready && !fs.setOwner(copyFd, source.owner, source.group)) {
    const bool groupKept = copy.group == source.group || fs.setOwner(copyFd, copy.owner, source.group);
    // The copy's own group was never given the source's group access.
    if (!groupKept) permissions &= ~kGroupBits;
  }
  const auto access = fs.readAccess(sourceFd);
  if (!access) return failed("cannot read the source's attributes", access.error());
  // Before the mode: an ACL sets the mode's group bits to its mask, and
  // the temporary's own mode still lets its owner write attributes.
  if (const auto given = fs.applyAccess(copyFd, *access); !given) {
    const platform::FileSystem::AccessFailure& why = given.error();
    return failed(why.inherited ? "cannot take the attribute " + why.name + " it took from its folder off the copy"
                                : "cannot give the copy the source's attribute " + why.name,
                  why.error);
  }
  // A copy without its mode grants less than its source, unless it holds
  // an ACL, whose mask the mode sets.
  if (const auto moded = fs.setPermissions(copyFd, permissions); !moded && !access->empty()) {
    return failed("cannot give the copy the source's mode", moded.error());
  }
  return {};
}

// One read into the buffer, as the bytes it holds.
platform::SysResult<std::span<const char>> plainRead(platform::FileSystem& fs, int fd, char* buffer,
                                                     std::size_t capacity) {
  const auto got = fs.read(fd, buffer, capacity);
  if (!got) return std::unexpected(got.error());
  return std::span<const char>(buffer, *got);
}

Error sourceChanged() { return Error::wrap("compression failed: ", Error("source changed during compression")); }

}  // namespace

std::string temporaryNameBeside(std::string_view beside) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string name = makePrivateName(path::baseName(beside), platform::processId(),
                                          fmt::format("{:012x}", generator() & 0xffffffffffffULL), ".tmp");
  const std::string_view folder = path::folderOf(beside);
  return folder.empty() ? name : path::join(folder, name);
}

std::optional<std::int64_t> temporaryOwnerPid(std::string_view name) {
  // ".<base>.<pid>.<12 hex digits>.tmp", as temporaryNameBeside makes it.
  const auto read = readPrivateName(name, ".tmp", 12);
  if (!read) return std::nullopt;
  return read->ownerPid;
}

PreparedCopy::PreparedCopy() = default;

PreparedCopy PreparedCopy::alreadyPublished(const CompressSource& source, std::string outputShown,
                                            const platform::FileStatus& before) {
  PreparedCopy copy;
  copy.source_ = source.place;
  copy.outputShown_ = std::move(outputShown);
  copy.before_ = before;
  return copy;
}

PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept
    : fs_(other.fs_),
      source_(std::move(other.source_)),
      output_(std::move(other.output_)),
      temporaryPlace_(std::exchange(other.temporaryPlace_, std::nullopt)),
      outputShown_(std::move(other.outputShown_)),
      before_(other.before_),
      written_(other.written_),
      makeDecoder_(std::move(other.makeDecoder_)),
      listed_(std::move(other.listed_)),
      temporary_(std::exchange(other.temporary_, -1)),
      durable_(other.durable_) {}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    (void)discard();
    fs_ = other.fs_;
    source_ = std::move(other.source_);
    output_ = std::move(other.output_);
    temporaryPlace_ = std::exchange(other.temporaryPlace_, std::nullopt);
    outputShown_ = std::move(other.outputShown_);
    before_ = other.before_;
    written_ = other.written_;
    makeDecoder_ = std::move(other.makeDecoder_);
    listed_ = std::move(other.listed_);
    temporary_ = std::exchange(other.temporary_, -1);
    durable_ = other.durable_;
  }
  return *this;
}

PreparedCopy::~PreparedCopy() { (void)discard(); }

void PreparedCopy::closeTemporary() noexcept {
  if (temporary_ >= 0) (void)fs_->close(temporary_);
  temporary_ = -1;
}

// The temporary file is removed while it is still listed. One that cannot
// be removed is at least cut to nothing, provided it is still ours.
platform::SysStatus PreparedCopy::discard() noexcept {
  platform::SysStatus removed;
  if (temporaryPlace_) {
    removed = fs_->unlink(*temporaryPlace_);
    if (!removed && removed.error() == ENOENT) removed = {};  // already gone (swept)
    if (!removed) cutTemporary(*temporaryPlace_);
  }
  closeTemporary();
  temporaryPlace_.reset();
  listed_.reset();
  return removed;
}

void PreparedCopy::cutTemporary(const platform::Place& temporary) noexcept {
  if (temporary_ >= 0) {
    (void)fs_->truncate(temporary_);
    return;
  }
  const auto opened = fs_->openForAppend(temporary, kTemporaryPermissions);
  if (!opened) return;
  const auto now = fs_->fstat(*opened);
  if (now && now->device == written_.device && now->inode == written_.inode) (void)fs_->truncate(*opened);
  (void)fs_->close(*opened);
}

Error PreparedCopy::failed(Error cause) {
  if (!temporaryPlace_) return cause;
  const std::string left = escapeControl(path::join(path::folderOf(outputShown_), path::baseName(temporaryPlace_->name)));
  const platform::SysStatus removed = discard();
  if (removed) return cause;
  // A temporary that stays is named, so it can be found and removed.
  return Error(fmt::format("{} (its temporary file {} could not be removed: {})", cause.text(), left,
                           Error::errnoOnly(removed.error()).text()),
               cause.sysErrno());
}

Error PreparedCopy::finalizeError(int err) const {
  return Error::wrap("failed to finalize compression: ", Error::fromErrno(outputShown_, err));
}

Result<int> PreparedCopy::reopenTemporary(const platform::Place& temporary) {
  // Only synced and closed, never read.
  const auto opened = fs_->openRegularWithStatus(temporary, false);
  if (!opened) return fail(finalizeError(opened.error()));
  const auto& now = opened->status;
  if (!now || !sameFile(written_, *now)) {
    (void)fs_->close(opened->fd);
    if (!now) return fail(finalizeError(now.error()));
    return fail(Error::wrap("failed to finalize compression: ",
                            Error(escapeControl(outputShown_) + ": its temporary file was replaced")));
  }
  return opened->fd;
}

platform::DurabilityOrder PreparedCopy::durabilityOrder() {
  if (!temporaryPlace_) return platform::DurabilityOrder::unknown;
  const auto opened = fs_->openRegularForRead(*temporaryPlace_);
  if (!opened) return platform::DurabilityOrder::unknown;
  const platform::DurabilityOrder order = fs_->durabilityOrder(*opened);
  (void)fs_->close(*opened);
  return order;
}

Status PreparedCopy::onTemporary(const platform::Place& temporary,
                                 platform::SysStatus (platform::FileSystem::*call)(int)) {
  auto opened = reopenTemporary(temporary);
  if (!opened) return fail(failed(opened.error()));
  const platform::SysStatus done = (fs_->*call)(*opened);
  (void)fs_->close(*opened);
  if (!done) return fail(failed(finalizeError(done.error())));
  return {};
}

Status PreparedCopy::waitForWriteback() {
  if (!temporaryPlace_ || durable_) return {};
  return onTemporary(*temporaryPlace_, &platform::FileSystem::waitForWriteback);
}

Status PreparedCopy::syncFileSystem() {
  if (!temporaryPlace_ || durable_) return {};
  Status synced = onTemporary(*temporaryPlace_, &platform::FileSystem::syncFileSystem);
  durable_ = static_cast<bool>(synced);
  return synced;
}

Status PreparedCopy::makeDurable() {
  if (!temporaryPlace_ || durable_) return {};
  Status synced = onTemporary(*temporaryPlace_, &platform::FileSystem::sync);
  durable_ = static_cast<bool>(synced);
  return synced;
}

Result<std::string> PreparedCopy::publish() {
  // A copy with a temporary file always has its source and output places.
  if (!temporaryPlace_ || !source_ || !output_) return outputShown_;
  if (Status durable = makeDurable(); !durable) return std::unexpected(durable.error());
  // Lines appended (or the file replaced) since the copy was made would be
  // lost with the source: the copy is dropped and a later run compresses
  // the file.
  if (const auto named = fs_->lstat(*source_); !named || !sameFile(before_, *named)) {
    return fail(failed(sourceChanged()));
  }
  if (const auto published = fs_->publishNoReplace(*temporaryPlace_, *output_); !published) {
    if (published.error() == EEXIST) {
      Error left = failed(Error("", EEXIST));
      auto taken = outputTaken(EEXIST);
      if (taken || left.text().empty()) return taken;
      return fail(Error(taken.error().text() + left.text(), EEXIST));
    }
    return fail(failed(
        Error::wrap("failed to publish compressed file: ", Error::fromErrno(outputShown_, published.error()))));
  }
  closeTemporary();
  temporaryPlace_.reset();
  listed_.reset();
  return outputShown_;
}

// The source is opened once: every check and every byte copied is of that
// one file, which is closed whichever way the copy ends.
class PreparedCopy::Source {
 public:
  Source(const CompressSource& source, platform::FileSystem& fs) : source_(source), fs_(fs) {}
  ~Source() {
    if (fd_ >= 0) (void)fs_.close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens the file, which must still be the one judged, if one was.
  Status open() {
    const auto opened = fs_.openRegularWithStatus(source_.place, true);
    if (!opened) {
      // A judged regular file that is no longer one was replaced since.
      const bool kindChanged = opened.error() == ELOOP || opened.error() == EINVAL;
      if (source_.judged && source_.judged->kind == platform::FileKind::regular && kindChanged) {
        return fail(changedSinceScan(shown()));
      }
      return fail(Error::wrap("failed to open source file: ", Error::fromOpenRefusal(shown(), opened.error())));
    }
    fd_ = opened->fd;
    const auto& before = opened->status;
    if (!before) return fail(Error::wrap("failed to stat source file: ", Error::fromErrno(shown(), before.error())));
    if (source_.judged && !sameFile(*source_.judged, *before)) return fail(changedSinceScan(shown()));
    before_ = *before;
    return {};
  }

  // A file another program still writes is left to it: its next lines
  // would go into a removed file. Held so while the copy is made. The same
  // check its removal will pass: a file whose writers cannot be told is not
  // copied, since its source could never go.
  Status holdAgainstWriters() {
    const WriterFinding writers = checkWriters(fd_, before_, fs_, source_.openForWriting);
    if (writers.verdict != WriterVerdict::notHeld) {
      return fail(Error::wrap("failed to open source file: ", writerRefusal(shown(), writers)));
    }
    leaseHeld_ = writers.leaseHeld;
    return {};
  }

  int fd() const { return fd_; }
  const std::string& shown() const { return source_.shown; }
  bool startWriteback() const { return source_.startWriteback; }
  const platform::FileStatus& before() const { return before_; }

  // A writer that opens the file during the copy breaks the hold; it waits
  // for the source to be closed, so the copy stops at once. (Where the
  // table answered, no lease is held, and the writer shows as a change.)
  bool writerArrived() const { return leaseHeld_ && fs_.writerArrived(fd_); }
  // Why the copy stops for that writer: a change, if it changed the file.
  Error writerOpened() const {
    if (changed()) return sourceChanged();
    return Error::wrap("compression failed: ", Error::fromErrno(shown(), platform::kOpenForWriting));
  }
  // An encoder that fails because the file changed under it (a zstd frame
  // holds to the size it was given) reports the change itself.
  Error changedOr(Error error) const { return changed() ? sourceChanged() : std::move(error); }

  // Whether the file, read whole as `total` bytes, is still the one opened.
  // Read past any cache of the volume's client: on a network volume a line
  // appended on the server must keep the source. Its name is asked once,
  // when the copy is published: another file under it by then keeps the
  // source and drops the copy, whenever it came.
  bool unchangedAfterReading(std::uint64_t total) const {
    const auto after = fs_.freshStatus(fd_);
    return after && total == before_.size && sameFile(before_, *after);
  }

 private:
  bool changed() const {
    const auto now = fs_.fstat(fd_);
    return now && !sameFile(before_, *now);
  }

  const CompressSource& source_;
  platform::FileSystem& fs_;
  int fd_ = -1;
  platform::FileStatus before_;
  bool leaseHeld_ = false;
};

PreparedCopy::PreparedCopy(const CompressSource& source, platform::Place output, std::string_view suffix,
                           platform::FileSystem& fs, DecoderFactory makeDecoder)
    : fs_(&fs),
      source_(source.place),
      output_(std::move(output)),
      outputShown_(source.shown + std::string(suffix)),
      makeDecoder_(std::move(makeDecoder)) {}

// A run killed after publishing its copy and before removing the source
// leaves a complete copy there: the job is then done. Anything else under
// the name is never touched.
Result<std::string> PreparedCopy::outputTaken(int err) const {
  if (err == EEXIST && source_ && output_ && isCompleteCopyOf(*output_, *source_, before_, *fs_, makeDecoder_)) {
    logTagged(LogTag::info, "Found a complete copy from an earlier run: " + escapeControl(outputShown_) +
               "; finishing it");
    return outputShown_;
  }
  return fail(Error::wrap("failed to create output file: ", Error::fromErrno(outputShown_, err)));
}

std::optional<Result<PreparedCopy>> PreparedCopy::outputInTheWay(const CompressSource& source,
                                                                 const platform::Place& output) const {
  const auto existing = fs_->lstat(output);
  if (!existing && existing.error() == ENOENT) return std::nullopt;
  // A source an attribute keeps (append-only, immutable) can never go: a
  // copy beside it is left unread, and the reason said at once.
  if (existing) {
    if (auto kept = protectedFromRemoval(source.place, source.shown, *fs_, EPERM)) {
      return fail(Error(fmt::format("{} (its compressed copy {} is left as it is)", kept->text(),
                                    escapeControl(outputShown_)),
                        EPERM));
    }
  }
  auto done = outputTaken(existing ? EEXIST : existing.error());
  if (!done) return fail(std::move(done.error()));
  return alreadyPublished(source, std::move(*done), before_);
}

Status PreparedCopy::createTemporary(const platform::Place& output) {
  for (int attempt = 0; attempt < kTemporaryTries && temporary_ < 0; ++attempt) {
    platform::Place temporary = output.sibling(temporaryNameBeside(output.name));
    listed_.reset();
    try {
      listed_ = std::make_unique<InProgressTemporary>(temporary);
    } catch (const std::exception& error) {
      // Unlisted, a forced exit could leave it behind: not made at all.
      return fail(
          Error::wrap("failed to create output file: ", Error(escapeControl(outputShown_) + ": " + error.what())));
    }
    const auto created = fs_->createExclusive(temporary, kTemporaryPermissions);
    if (created) {
      temporary_ = *created;
      temporaryPlace_ = std::move(temporary);
    } else if (created.error() != EEXIST || attempt + 1 == kTemporaryTries) {
      return fail(Error::wrap("failed to create output file: ", Error::fromErrno(outputShown_, created.error())));
    }
  }
  return {};
}

Status PreparedCopy::writeCompressed(const Source& source, const EncoderFactory& makeEncoder) {
  if (Status encoded = encode(source, makeEncoder); !encoded) return fail(failed(encoded.error()));
  return {};
}

Status PreparedCopy::encode(const Source& source, const EncoderFactory& makeEncoder) {
  auto encoder = makeEncoder(source.before());
  if (!encoder) return fail(encoder.error());
  const ByteSink toCopy = [&](std::string_view bytes) -> Status {
    const auto written = fs_->writeAll(temporary_, bytes.data(), bytes.size());
    if (!written) return fail(Error::fromErrno(outputShown_, written.error()));
    return {};
  };
  BufferPool::Lease lease = copyBuffer();
  char* const buffer = lease->get();
  std::uint64_t total = 0;
  // A sparse file's holes come as zeros that are never read. A file that
  // fits the buffer is read plainly: asking for its holes would cost more
  // calls than reading them (a hole reads as the same zeros).
  const bool small = source.before().size < kCopyBufferSize;
  platform::SparseReader reader(*fs_, source.fd(), source.before().size);
  for (;;) {
    // Its end is where its status put it; a file that grew since fails the
    // check after the copy.
    if (small && total >= source.before().size) break;
    const auto got = small ? plainRead(*fs_, source.fd(), buffer, kCopyBufferSize) : reader.next(buffer, kCopyBufferSize);
    if (!got) return fail(Error::wrap("compression failed: ", Error::fromErrno(source.shown(), got.error())));
    if (got->empty()) break;
    // A file read in one piece is asked once, after it is encoded.
    if (!small && source.writerArrived()) return fail(source.writerOpened());
    total += got->size();
    if (Status put = (*encoder)->write({got->data(), got->size()}, toCopy); !put) {
      return fail(source.changedOr(Error::wrap("compression failed: ", put.error())));
    }
  }
  if (Status finished = (*encoder)->finish(toCopy); !finished) {
    return fail(source.changedOr(Error::wrap("failed to finalize compression: ", finished.error())));
  }
  if (source.writerArrived()) return fail(source.writerOpened());
  if (!source.unchangedAfterReading(total)) return fail(sourceChanged());
  return {};
}

Status PreparedCopy::finishTemporary(const Source& source) {
  // The time first, while the creator still owns the copy: nothing that
  // follows changes a file's time, size or identity, so the one status
  // read here is both what decides the change of owner and the file as it
  // is closed.
  (void)fs_->setTimes(temporary_, before_.modified, before_.modified);
  const auto written = fs_->fstat(temporary_);
  if (!written) return fail(failed(finalizeError(written.error())));
  written_ = *written;
  // A failure here leaves the temporary file to the copy's end, which
  // removes it.
  if (Status given = giveSourceAccess(*fs_, source.fd(), temporary_, before_, written_, outputShown_); !given) {
    return fail(given.error());
  }
  // Written out from now on while the next files are compressed; the
  // descriptor is not kept, so a batch of any size holds none.
  if (source.startWriteback()) fs_->startWriteback(temporary_);
  if (const auto closed = fs_->close(std::exchange(temporary_, -1)); !closed) {
    return fail(failed(finalizeError(closed.error())));
  }
  return {};
}

Result<PreparedCopy> prepareCompressedCopy(const CompressSource& source, std::string_view suffix,
                                           platform::FileSystem& fs, const EncoderFactory& makeEncoder,
                                           const DecoderFactory& makeDecoder) {
  // The output and the temporary are names in the source's folder.
  const platform::Place output = source.place.sibling(source.place.name + std::string(suffix));
  PreparedCopy copy(source, output, suffix, fs, makeDecoder);
  PreparedCopy::Source reading(source, fs);
  if (Status opened = reading.open(); !opened) return fail(opened.error());
  copy.before_ = reading.before();
  if (Status held = reading.holdAgainstWriters(); !held) return fail(held.error());
  if (auto there = copy.outputInTheWay(source, output)) return std::move(*there);
  if (Status created = copy.createTemporary(output); !created) return fail(created.error());
  if (Status written = copy.writeCompressed(reading, makeEncoder); !written) return fail(written.error());
  if (Status finished = copy.finishTemporary(reading); !finished) return fail(finished.error());
  return copy;
}

}  // namespace tez::compress
