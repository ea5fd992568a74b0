// SPDX-License-Identifier: Apache-2.0
#include "base/remove.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <random>
#include <thread>

#include "base/private_name.h"
#include "base/text.h"
#include "platform/system.h"

namespace tez {
namespace {

constexpr std::uint32_t kOwnerWrite = 0200;
constexpr std::string_view kAsideSuffix = ".deleting";
constexpr std::size_t kAsideRandomDigits = 16;
constexpr std::string_view kChangedSinceScan = "file changed since the scan";

// A name no one else can know in advance, in the same folder: the file is
// moved there before it is checked and removed, so what is removed is the
// file checked even if its old name is taken over meanwhile. The process
// id tells a later run whose removal it was.
std::string privateNameFor(std::string_view name) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return makePrivateName(name, platform::processId(), fmt::format("{:016x}", generator()), kAsideSuffix);
}

// A file judged fit to go, still open on `fd` so a lease taken on it
// holds until it is closed.
struct Judged {
  int fd = -1;
  platform::FileStatus now;
  bool leaseHeld = false;
};

// What bears the name must be the file judged, unchanged, and (a regular
// file) pass checkWriters. A regular file stays open on success; the
// caller closes it.
Result<Judged> judgeAt(const platform::Place& at, const platform::FileStatus& expected, std::string_view shown,
                       platform::FileSystem& fs, const OpenForWriting& openForWriting) {
  if (expected.kind != platform::FileKind::regular) {
    const auto now = fs.lstat(at);
    if (!now || !platform::sameFile(expected, *now)) return fail(changedSinceScan(shown));
    return Judged{.fd = -1, .now = *now, .leaseHeld = false};
  }
  // The descriptor is only asked its status and leased.
  const auto opened = fs.openRegularWithStatus(at, false);
  // Windows refuses to share a file another program writes.
  if (!opened && opened.error() == platform::kOpenForWriting) return fail(Error::fromErrno(shown, platform::kOpenForWriting));
  if (!opened) return fail(changedSinceScan(shown));
  const int fd = opened->fd;
  const auto& now = opened->status;
  if (!now || !platform::sameFile(expected, *now)) {
    (void)fs.close(fd);
    return fail(changedSinceScan(shown));
  }
  const WriterFinding writers = checkWriters(fd, *now, fs, openForWriting);
  if (writers.verdict != WriterVerdict::notHeld) {
    (void)fs.close(fd);
    return fail(writerRefusal(shown, writers));
  }
  return Judged{.fd = fd, .now = *now, .leaseHeld = writers.leaseHeld};
}

// Where the table is asked, no lease could be had first.
constexpr std::string_view kNoLease = "no lease could be had, and ";

std::string_view protectionText(platform::RemovalProtection protection) {
  return protection == platform::RemovalProtection::immutable ? "immutable" : "append-only";
}

}  // namespace

Error changedSinceScan(ShownPath shown) { return Error::about(shown, std::string(kChangedSinceScan)); }

WriterFinding findInTable(const platform::WriterTable& table, const platform::FileStatus& file) {
  const platform::FileIdentity identity{file.device, file.inode};
  for (const platform::OpenWriter& writer : table.writers) {
    if (writer.file != identity) continue;
    std::string detail = fmt::format("pid {}", writer.pid);
    if (!writer.program.empty()) detail += ", " + escapeControl(writer.program);
    return {WriterVerdict::held, std::move(detail)};
  }
  if (table.complete) return {};
  std::string why;
  if (table.unreadablePid != 0) {
    why = fmt::format("{}the table of writers could not read process {}: {}", kNoLease, table.unreadablePid,
                      Error::errnoOnly(table.unreadableError).text());
  } else if (table.unreadableError == ENOSYS) {
    why = fmt::format("{}the system keeps no table of writers", kNoLease);
  } else {
    why = fmt::format("{}the table of writers could not be read: {}", kNoLease,
                      Error::errnoOnly(table.unreadableError).text());
  }
  return {WriterVerdict::cannotTell, std::move(why)};
}

WriterFinding checkWriters(int fd, const platform::FileStatus& file, platform::FileSystem& fs,
                           const OpenForWriting& table) {
  switch (fs.holdAgainstWriters(fd)) {
    case platform::WriterCheck::none:
      return {.verdict = WriterVerdict::notHeld, .detail = {}, .leaseHeld = true};
    case platform::WriterCheck::writing:
      return {WriterVerdict::held, {}};
    case platform::WriterCheck::unknown:
      break;
  }
  return table ? table(file) : findInTable(fs.filesOpenForWriting(), file);
}

Error writerRefusal(std::string_view shown, const WriterFinding& finding) {
  if (finding.verdict == WriterVerdict::cannotTell) {
    return Error::about(shown, fmt::format("{}: cannot tell whether another program writes it: {}",
                                           escapeControl(shown), finding.detail));
  }
  Error held = Error::fromErrno(shown, platform::kOpenForWriting);
  if (finding.detail.empty()) return held;
  return Error::about(shown, fmt::format("{} ({})", held.text(), finding.detail), platform::kOpenForWriting);
}

std::optional<Error> protectedFromRemoval(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                                          int err) {
  if (err != EPERM && err != EACCES) return std::nullopt;
  const auto cannot = [&](std::string_view what, platform::RemovalProtection protection) {
    return Error::about(shown,
                        fmt::format("{} cannot be removed: {} is {}", escapeControl(shown), what,
                                    protectionText(protection)),
                        err);
  };
  if (const auto opened = fs.openRegularForRead(at)) {
    const auto protection = fs.removalProtection(*opened);
    (void)fs.close(*opened);
    if (protection && *protection != platform::RemovalProtection::none) return cannot("the file", *protection);
  }
  // An append-only or immutable folder lets no name in it go.
  if (at.folder) {
    const auto protection = fs.removalProtection(at.folder->fd());
    if (protection && *protection != platform::RemovalProtection::none) return cannot("its folder", *protection);
  }
  return std::nullopt;
}

std::optional<AsideName> parseAsideName(std::string_view name) {
  const auto read = readPrivateName(name, kAsideSuffix, kAsideRandomDigits);
  if (!read) return std::nullopt;
  const std::string_view original = read->base;
  if (original == "." || original == "..") return std::nullopt;
  return AsideName{std::string(original), read->ownerPid, read->cut};
}

platform::SysStatus removeOnce(const platform::Place& at, platform::FileSystem& fs) {
  platform::SysStatus removed = fs.unlink(at);
  if (removed) return removed;
  const auto status = fs.lstat(at);
  if (!status || status->kind != platform::FileKind::regular || (status->permissions & kOwnerWrite) != 0) {
    return removed;
  }
  if (!fs.chmod(at, status->permissions | kOwnerWrite)) return removed;
  removed = fs.unlink(at);
  // A file that stays keeps its read-only mark.
  if (!removed) (void)fs.chmod(at, status->permissions);
  return removed;
}


Status removeFileRobust(const std::string& path, platform::FileSystem& fs, const RemoveRetryPolicy& policy) {
  return removeFileRobust(platform::Place(path), path, fs, policy, nullptr);
}

Status removeFileRobust(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                        const RemoveRetryPolicy& policy, const platform::FileStatus* expected) {
  // Checked before every try, so a file put in its place meanwhile is kept.
  const auto stillExpected = [&]() -> Status {
    if (expected == nullptr) return {};
    const auto now = fs.lstat(at);
    if (!now && now.error() == ENOENT) return fail(Error::fromErrno(shown, ENOENT));
    if (!now || !platform::sameFile(*expected, *now)) return fail(changedSinceScan(shown));
    return {};
  };
  std::chrono::milliseconds wait = policy.firstWait;
  for (int attempt = 0; attempt < policy.tries; ++attempt) {
    if (Status same = stillExpected(); !same) return same;
    const platform::SysStatus removed = removeOnce(at, fs);
    if (removed) return {};
    if (auto kept = protectedFromRemoval(at, shown, fs, removed.error())) return fail(std::move(*kept));
    fs.sleepFor(wait);
    if (wait < policy.doubleWhileBelow) wait *= 2;
  }
  if (Status same = stillExpected(); !same) return same;
  const platform::SysStatus renamed = fs.rename(at, at.sibling(at.name + ".pending-delete"));
  if (renamed) return {};
  return fail(Error::wrap("failed to delete and rename to pending: ", Error::fromErrno(shown, renamed.error())));
}

std::vector<Status> removeTogether(std::span<const platform::Place> places,
                                   std::span<const platform::FileStatus> expected, platform::FileSystem& fs,
                                   const std::function<Status(std::size_t)>& alone,
                                   const OpenForWriting& openForWriting, std::span<const std::string> shown) {
  std::vector<std::optional<Status>> decided(places.size());
  const auto shownOf = [&](std::size_t i) {
    return i < shown.size() ? std::string_view(shown[i]) : std::string_view(places[i].name);
  };
  // The file goes back under its name, never replacing what took it since;
  // one that cannot says where it stays.
  const auto putBack = [&](std::size_t i, const platform::Place& hidden, Error why) -> Status {
    if (const auto back = fs.publishNoReplace(hidden, places[i]); !back) {
      const Error kept = Error::fromErrno(hidden.name, back.error());
      return fail(Error::about(shownOf(i), fmt::format("{} (kept as {})", why.text(), kept.text()), why.sysErrno()));
    }
    return fail(std::move(why));
  };
  // A file that cannot go by its private name (the move or the removal
  // refused, `err`) is judged under its own name as it would have been
  // there, and handed to the caller's own way only when it passes; the
  // lease of the check is held until then.
  const auto underOwnName = [&](std::size_t i, int err) -> Status {
    if (err == ENOENT) return alone(i);  // gone: the caller's own way says so
    if (auto kept = protectedFromRemoval(places[i], shownOf(i), fs, err)) return fail(std::move(*kept));
    Result<Judged> judged = judgeAt(places[i], expected[i], shownOf(i), fs, openForWriting);
    if (!judged) return fail(judged.error());
    const auto release = [&] {
      if (judged->fd >= 0) (void)fs.close(judged->fd);
    };
    if (judged->leaseHeld && fs.writerArrived(judged->fd)) {
      release();
      return fail(writerRefusal(shownOf(i), {WriterVerdict::held, {}}));
    }
    Status removed = alone(i);
    release();
    return removed;
  };
  std::vector<platform::Place> aside;
  std::vector<std::size_t> asideOf;
  aside.reserve(places.size());
  asideOf.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const platform::Place hidden = places[i].sibling(privateNameFor(places[i].name));
    if (const auto moved = fs.moveToPrivateName(places[i], hidden); !moved) {
      decided[i] = underOwnName(i, moved.error());
      continue;
    }
    aside.push_back(hidden);
    asideOf.push_back(i);
  }
  // Nothing but this run knows the private names. Each file is judged
  // there just before its removal is handed over, so the checks of the
  // next files run while earlier removals wait for the device.
  const std::vector<platform::SysStatus> removed = fs.unlinkAll(aside, [&](std::size_t k) {
    const std::size_t i = asideOf[k];
    Result<Judged> judged = judgeAt(aside[k], expected[i], shownOf(i), fs, openForWriting);
    if (!judged) {
      decided[i] = putBack(i, aside[k], judged.error());
      return false;
    }
    // No writer can open it by name now: the lease is not needed further.
    if (judged->fd >= 0) (void)fs.close(judged->fd);
    const auto now = fs.lstat(aside[k]);
    return now && platform::sameFile(expected[i], *now);
  });
  // A file the queue never reached (it failed half way) goes back under
  // its name as one whose removal failed does.
  for (std::size_t k = 0; k < aside.size(); ++k) {
    const std::size_t i = asideOf[k];
    if (removed[k] || decided[i]) continue;
    const auto back = fs.publishNoReplace(aside[k], places[i]);
    decided[i] = back ? underOwnName(i, removed[k].error())
                      : putBack(i, aside[k], Error::fromErrno(places[i].name, removed[k].error()));
  }
  std::vector<Status> results;
  results.reserve(places.size());
  for (std::optional<Status>& each : decided) results.push_back(each ? std::move(*each) : Status{});
  return results;
}

Status setHidden(const std::string& path, platform::FileSystem& fs) {
  const auto status = fs.lstat(path);
  if (!status) return fail(Error::fromErrno(path, status.error()));
  return {};
}

Status removeReadOnly(const std::string& path, platform::FileSystem& fs) {
  const auto status = fs.lstat(path);
  if (!status || status->kind == platform::FileKind::symlink) return {};
  if ((status->permissions & kOwnerWrite) != 0) return {};
  const platform::SysStatus changed = fs.chmod(path, status->permissions | kOwnerWrite);
  if (!changed) return fail(Error::fromErrno(path, changed.error()));
  return {};
}

}  // namespace tez
