// SPDX-License-Identifier: Apache-2.0
#include "execute/stale_temporaries.h"

#include <fmt/format.h>

#include <optional>

#include "base/log.h"
#include "base/path.h"
#include "base/private_name.h"
#include "base/remove.h"
#include "base/text.h"
#include "compress/stream_check.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "disk/format.h"
#include "plan/folders.h"

namespace tez::execute {
namespace {

using console::paint;

// The random part of a temporary's name.
constexpr std::size_t kTemporaryRandomDigits = 12;
// The same strings are passed to compress::holdsCompleteStream, so each entry must be a format it
// can check. No entry ends with another, so their order does not matter.
constexpr std::string_view kExtensions[] = {".gz", ".zst", ".lz4"};

// The name must be longer than the extension: "app.log.gz" gives ".gz", but ".gz" alone gives
// nothing, since no source name would be left. The view returned points at the constant and does
// not depend on the argument's lifetime.
std::optional<std::string_view> extensionOf(std::string_view output) {
  for (const std::string_view extension : kExtensions) {
    if (output.size() > extension.size() && output.ends_with(extension)) return extension;
  }
  return std::nullopt;
}

// The outputName is empty when the name could not be read. The fates recover and outputTaken are
// reached only with it set, because a copy counts as complete only if its output name is known.
struct Judged {
  StaleFate fate = StaleFate::incomplete;
  std::string outputName;  // when known
};

// Decides what to do with one temporary in its folder; reads only.
Judged judge(const platform::Place& at, const plan::StaleTemporary& temporary, platform::FileSystem& fs) {
  Judged judged;
  // Neither its source nor its output can be told: nothing is done to it.
  if (const auto read = readPrivateName(at.name, ".tmp", kTemporaryRandomDigits); read && read->cut) {
    judged.fate = StaleFate::nameCut;
    return judged;
  }
  const auto output = outputNameOfTemporary(at.name);
  const auto extension = output ? extensionOf(*output) : std::nullopt;
  if (output) judged.outputName = *output;
  // For "app.log.gz" the source looked for is "app.log" in the same folder. This comes before any
  // opening, because a copy whose source exists is not needed even if complete. An lstat that
  // fails for any reason counts as no source, and the paths from there on never remove the file.
  if (output && extension) {
    const std::string source = output->substr(0, output->size() - extension->size());
    if (fs.lstat(at.sibling(source))) {
      judged.fate = StaleFate::remove;
      return judged;
    }
  }
  const auto opened = fs.openRegularForRead(at);
  if (!opened) {
    judged.fate = StaleFate::changed;
    return judged;
  }
  // Identity is taken from the open handle, so the bytes checked belong to the very file compared
  // with the walk's. The stream is read only after identity and names have passed.
  const auto now = fs.fstat(*opened);
  const bool same = now && platform::sameFile(temporary.seen, *now);
  const bool complete = same && output && extension && compress::holdsCompleteStream(*opened, *extension, fs);
  (void)fs.close(*opened);
  // Tested first, because a different file also leaves complete false and would otherwise be
  // reported as incomplete.
  if (!same) {
    judged.fate = StaleFate::changed;
  } else if (!complete) {
    judged.fate = StaleFate::incomplete;
  } else {
    // A free name here is only a first look; publishNoReplace decides again when the copy is
    // recovered.
    judged.fate = fs.lstat(at.sibling(*output)) ? StaleFate::outputTaken : StaleFate::recover;
  }
  return judged;
}

// Gives the complete copy its output name, never replacing anything, and
// checks that what now bears it is the judged file (else it goes back).
Status recover(const platform::Place& at, const platform::Place& output, const plan::StaleTemporary& temporary,
               platform::FileSystem& fs) {
  // Fails when, for example, another file took the output name after the judging.
  if (const auto published = fs.publishNoReplace(at, output); !published) {
    return fail(Error::fromErrno(output.name, published.error()));
  }
  // Publishing goes by name, so another file could have taken the temporary's name since it was
  // judged. Only a look at the output name afterwards shows which file was moved.
  const auto now = fs.lstat(output);
  if (!now || !platform::sameFile(temporary.seen, *now)) {
    (void)fs.publishNoReplace(output, at);
    return fail(changedSinceScan(output.name));
  }
  return {};
}

// The label is coloured on the console only; the log gets the plain text.
void tellDone(std::string_view label, const std::string& facts) {
  logTagged(LogTag::info, std::string(label) + facts);
  console::writeOut(paint(console::kColorCyan, "  🧹  " + std::string(label)) + facts + "\n");
}

void warn(const std::string& text) {
  console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
}

}  // namespace

// For example ".app.log.gz.4711.0123456789ab.tmp" gives "app.log.gz". The base is copied, so the
// result outlives the caller's text.
std::optional<std::string> outputNameOfTemporary(std::string_view name) {
  // ".<output>.<pid>.<12 hex digits>.tmp"; a base cut to fit ("<pid>~")
  // is only the start of the output's name.
  const auto read = readPrivateName(name, ".tmp", kTemporaryRandomDigits);
  if (!read || read->cut) return std::nullopt;
  return std::string(read->base);
}

// A temporary is matched by its path below the logs directory as the walk
// found it, so the logs directory's own text is not needed.
void settleStaleTemporaries(const std::vector<plan::StaleTemporary>& stale, const plan::Exclusions& exclusions,
                            const std::string& /*logsDir*/, bool test, platform::FileSystem& fs) {
  // One opener serves the whole loop, so temporaries in the same or neighbouring folders reuse
  // handles it still keeps open.
  plan::FolderOpener folders(fs);
  for (const plan::StaleTemporary& temporary : stale) {
    // Asked before the folder or file is opened. An excluded temporary is passed over without a
    // message.
    if (exclusions.match(plan::pathBelowTop(*temporary.folder, path::baseName(temporary.path)))) continue;
    const std::string shown = escapeControl(temporary.path);
    const std::string facts = fmt::format("{}  (left by process {}, {})", shown, temporary.ownerPid,
                                          disk::formatSize(static_cast<std::int64_t>(temporary.seen.size)));
    // The folder is opened again from the top, with device and inode compared to what the walk
    // saw. A failure costs only this temporary; the loop goes on with the next.
    auto folder = folders.open(temporary.folder);
    if (!folder) {
      warn(fmt::format("Could not remove stale temporary file {} - {}", shown, folder.error().text()));
      continue;
    }
    const platform::Place at(*folder, std::string(path::baseName(temporary.path)));
    const Judged judged = judge(at, temporary, fs);
    const std::string outputShown = escapeControl(path::join(path::folderOf(temporary.path), judged.outputName));
    // Only remove and recover act, so only they look at the test flag; the other fates give the
    // same warning in either mode.
    switch (judged.fate) {
      case StaleFate::remove: {
        if (test) {
          logTagged(LogTag::test, "Would remove stale temporary file: " + facts);
          console::writeOut(paint(console::kColorCyan, "  🧹  Would remove stale temporary file: ") + facts + "\n");
          break;
        }
        const platform::Place places[] = {at};
        const platform::FileStatus seen[] = {temporary.seen};
        // This callback returns a failure on every path: the errno when the name can no longer be
        // read, otherwise the message that the file changed since the scan.
        const std::vector<Status> removed = removeTogether(places, seen, fs, [&](std::size_t) -> Status {
          const auto now = fs.lstat(at);
          if (!now) return fail(Error::fromErrno(temporary.path, now.error()));
          return fail(changedSinceScan(temporary.path));
        });
        if (removed[0]) {
          tellDone("Removed stale temporary file: ", facts);
        } else {
          warn(fmt::format("Could not remove stale temporary file {} - {}", shown, removed[0].error().text()));
        }
        break;
      }
      case StaleFate::recover: {
        if (test) {
          logTagged(LogTag::test, "Would recover compressed copy: " + outputShown);
          console::writeOut(paint(console::kColorCyan, "  🧹  Would recover compressed copy: ") + outputShown + "\n");
          break;
        }
        // The output is a sibling of the temporary, so the copy is published within the same open
        // folder.
        if (Status recovered = recover(at, at.sibling(judged.outputName), temporary, fs); !recovered) {
          warn(fmt::format("Stale temporary file {} left in place - its copy could not be recovered: {}", shown,
                           recovered.error().text()));
          break;
        }
        tellDone("Recovered compressed copy: ", outputShown);
        break;
      }
      case StaleFate::outputTaken:
        warn(fmt::format("Stale temporary file {} left in place - a complete copy, but {} is taken", shown,
                         outputShown));
        break;
      case StaleFate::incomplete:
        warn(fmt::format("Stale temporary file {} left in place - not a complete copy, and its source is gone",
                         shown));
        break;
      case StaleFate::nameCut:
        warn(fmt::format("Stale temporary file {} left in place - its name was cut to fit, so the file it was "
                         "made for cannot be told",
                         shown));
        break;
      case StaleFate::changed:
        warn(fmt::format("Stale temporary file {} left in place - {}", shown,
                         changedSinceScan(temporary.path).text()));
        break;
    }
  }
  // Runs once after the loop, also when the list was empty or every entry was skipped.
  flushLogQueue();
}

}  // namespace tez::execute
