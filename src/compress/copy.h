// SPDX-License-Identifier: Apache-2.0
// The copy-and-publish routine the three compressors share: opens the
// source safely, streams it through the method's encoder into a hidden
// temporary file and publishes the finished copy without replacing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/remove.h"
#include "platform/files.h"

namespace tez::compress {

// The copy buffer; each encoder's output buffer has the same size.
inline constexpr std::size_t kCopyBufferSize = std::size_t{256} * 1024;

// Takes the compressed bytes an encoder produces.
using ByteSink = std::function<Status(std::string_view bytes)>;

// One method's streaming encoder. A failure of `out` is returned unchanged.
class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  virtual Status write(std::string_view input, const ByteSink& out) = 0;
  // Writes what is left and the trailer.
  virtual Status finish(const ByteSink& out) = 0;
};

// Builds the encoder once the source is open; its error is returned as is,
// so its text is the method's own ("failed to create gzip writer: ...").
using EncoderFactory = std::function<Result<std::unique_ptr<StreamEncoder>>(const platform::FileStatus& source)>;

// Recognises a complete copy already under the output name (resume.h).
class StreamDecoder;
using DecoderFactory = std::function<Result<std::unique_ptr<StreamDecoder>>()>;

class InProgressTemporary;

// The file to compress: where it is reached, the path it is shown by (the
// output's is that path + the suffix), and, when the file was judged by a
// walk, what the walk saw of it. A judged file is compressed and removed
// only while the name still holds that file, unchanged. A plain path
// converts implicitly (reached from the working directory, not judged).
struct CompressSource {
  CompressSource(std::string path) : place(path), shown(std::move(path)) {}  // NOLINT: a path is a source
  CompressSource(const char* path) : CompressSource(std::string(path)) {}      // NOLINT: a path is a source
  CompressSource(platform::Place at, std::string shownPath, std::optional<platform::FileStatus> judgedFile)
      : place(std::move(at)), shown(std::move(shownPath)), judged(judgedFile) {}

  platform::Place place;
  std::string shown;
  std::optional<platform::FileStatus> judged;
  // Where no lease can be had, the table of writers that tells whether
  // another program holds the file open for writing; without one the
  // table is read afresh (checkWriters).
  OpenForWriting openForWriting;
  // Whether the copy's write-out starts as soon as it is written. A batch
  // that syncs the whole file system anyway turns it off: the start is
  // then one call per file that buys nothing.
  bool startWriteback = true;
  // Whether the copy is made on the caller's thread with small buffers of
  // its own, freed when it ends, whatever the source's size: a gzip copy
  // then holds pieces of kSmallGzipPieceSize (gzip_members.h). The
  // program's own log backups are compressed so while a run holds a big
  // plan, which would otherwise grow by two whole pieces kept for later.
  bool smallBuffers = false;
};

// A compressed copy written to its hidden temporary file beside the source
// and checked against it, but neither durable nor published yet. Making
// many copies durable together costs far less than one at a time, so the
// two steps are apart. The copy holds no descriptor meanwhile: its
// write-out is started and the file closed once it is written, and it is
// opened again (and checked to be the same file) only to wait for it.
// Destroying an unpublished copy removes its temporary file. Move-only.
class PreparedCopy {
 public:
  // A complete copy already under the output name (left by a killed run):
  // nothing is left to write or publish.
  static PreparedCopy alreadyPublished(const CompressSource& source, std::string outputShown,
                                       const platform::FileStatus& before);
  PreparedCopy(PreparedCopy&&) noexcept;
  PreparedCopy& operator=(PreparedCopy&&) noexcept;
  ~PreparedCopy();

  std::uint64_t sourceSize() const { return before_.size; }
  // The source as it was compressed: its removal must find it so.
  const platform::FileStatus& sourceStatus() const { return before_; }

  // The device of the copy (and of its source), and what its file system
  // promises of its write order.
  std::uint64_t device() const { return before_.device; }
  platform::DurabilityOrder durabilityOrder();
  // Waits until the copy's data is on disk, without its metadata; a
  // failure drops the copy.
  Status waitForWriteback();
  // Waits until the copy is on disk with its metadata (and, where the file
  // system orders metadata after data, with everything written to it
  // before); a failure drops the copy. Syncing a batch of copies before
  // publishing any of them keeps each sync from paying for the renames and
  // removals of the ones before it.
  Status makeDurable();
  // Makes everything written to the copy's file system durable, the copy
  // with it; a failure drops the copy.
  Status syncFileSystem();
  // The copy is known to be on disk: made durable by another copy's sync.
  void markDurable() { durable_ = true; }
  // Makes the copy durable (if not yet) and gives it the output name, never
  // replacing anything there, provided the source is still the file that
  // was compressed. Returns the output path.
  Result<std::string> publish();

 private:
  friend Result<PreparedCopy> prepareCompressedCopy(const CompressSource&, std::string_view, platform::FileSystem&,
                                                    const EncoderFactory&, const DecoderFactory&);
  // The source while it is copied (copy.cpp).
  class Source;

  PreparedCopy();
  // A copy of `source` to be published as `output`, its name + `suffix`.
  PreparedCopy(const CompressSource& source, platform::Place output, std::string_view suffix, platform::FileSystem& fs,
               DecoderFactory makeDecoder);

  // The steps of prepareCompressedCopy, in order. What stands at the output
  // name already ends the job (a copy finished, or a refusal); nothing
  // when the name is free.
  std::optional<Result<PreparedCopy>> outputInTheWay(const CompressSource& source,
                                                     const platform::Place& output) const;
  // The hidden temporary file beside `output`, listed for a forced exit.
  Status createTemporary(const platform::Place& output);
  // Streams the source through the encoder into the temporary file and
  // checks the source did not change meanwhile; a failure drops the copy.
  Status writeCompressed(const Source& source, const EncoderFactory& makeEncoder);
  Status encode(const Source& source, const EncoderFactory& makeEncoder);  // writeCompressed's work
  // Gives the copy the source's access and closes it, its write-out started.
  Status finishTemporary(const Source& source);

  // The output name is taken (err is EEXIST) or cannot be checked: done
  // when a complete copy of the source stands there, else refused.
  Result<std::string> outputTaken(int err) const;
  void closeTemporary() noexcept;
  // The temporary file opened again, provided it is still the file written.
  Result<int> reopenTemporary(const platform::Place& temporary);
  // Runs the call on the temporary file opened again; a failure drops the
  // copy.
  Status onTemporary(const platform::Place& temporary, platform::SysStatus (platform::FileSystem::*call)(int));
  Error finalizeError(int err) const;
  // Cuts the temporary file to nothing when it cannot be removed.
  void cutTemporary(const platform::Place& temporary) noexcept;
  // Removes the temporary file; the error of the removal when it fails.
  platform::SysStatus discard() noexcept;
  // Discards the temporary file after a failure: the cause, naming the
  // temporary and why when it could not be removed.
  Error failed(Error cause);

  platform::FileSystem* fs_ = nullptr;
  // Places in one folder: the source, the output and the temporary file.
  std::optional<platform::Place> source_;
  std::optional<platform::Place> output_;
  std::optional<platform::Place> temporaryPlace_;  // empty once published or discarded
  std::string outputShown_;
  platform::FileStatus before_;
  platform::FileStatus written_;  // the temporary file as it was closed
  DecoderFactory makeDecoder_;
  // Listed before the file is created and until it is published, so a
  // forced exit removes it.
  std::unique_ptr<InProgressTemporary> listed_;
  int temporary_ = -1;
  bool durable_ = false;
};

// Compresses the source into a hidden temporary file beside it, as
// described on Compressor::Compress, ready to be published.
Result<PreparedCopy> prepareCompressedCopy(const CompressSource& source, std::string_view suffix,
                                           platform::FileSystem& fs, const EncoderFactory& makeEncoder,
                                           const DecoderFactory& makeDecoder);

using platform::sameFile;

// ".<base>.<pid>.<random>.tmp" in the folder of `beside`, the base name cut
// so the whole stays a valid file name.
std::string temporaryNameBeside(std::string_view beside);
// The process id in a name of that form, or nothing for any other name.
std::optional<std::int64_t> temporaryOwnerPid(std::string_view name);

}  // namespace tez::compress
