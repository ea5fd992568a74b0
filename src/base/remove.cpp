// SPDX-License-Identifier: Apache-2.0
#include "base/remove.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <random>
#include <thread>

#include "base/private_name.h"
#include "platform/system.h"

namespace tez {
namespace {

constexpr std::uint32_t kOwnerWrite = 0200;
constexpr std::string_view kAsideSuffix = ".deleting";
constexpr std::size_t kAsideRandomDigits = 16;

// A name no one else can know in advance, in the same folder: the file is
// moved there before it is checked and removed, so what is removed is the
// file checked even if its old name is taken over meanwhile. The process
// id tells a later run whose removal it was.
std::string privateNameFor(std::string_view name) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return makePrivateName(name, platform::processId(), fmt::format("{:016x}", generator()), kAsideSuffix);
}

// What bears the private name must be the file judged, unchanged, and (a
// regular file) held open for writing by no one: the caller's answer
// decides where the system cannot tell.
Status judgeAside(const platform::Place& aside, const platform::FileStatus& expected, std::string_view shown,
                  platform::FileSystem& fs, const OpenForWriting& openForWriting) {
  if (expected.kind != platform::FileKind::regular) {
    const auto now = fs.lstat(aside);
    if (!now || !platform::sameFile(expected, *now)) return fail(std::string(kChangedSinceScan));
    return {};
  }
  const auto opened = fs.openRegularForRead(aside);
  // Windows refuses to share a file another program writes.
  if (!opened && opened.error() == platform::kOpenForWriting) return fail(Error::fromErrno(shown, platform::kOpenForWriting));
  if (!opened) return fail(std::string(kChangedSinceScan));
  const auto now = fs.fstat(*opened);
  const platform::WriterCheck writers =
      now && platform::sameFile(expected, *now) ? fs.holdAgainstWriters(*opened) : platform::WriterCheck::none;
  (void)fs.close(*opened);
  if (!now || !platform::sameFile(expected, *now)) return fail(std::string(kChangedSinceScan));
  if (writers == platform::WriterCheck::writing ||
      (writers == platform::WriterCheck::unknown && openForWriting && openForWriting(*now))) {
    return fail(Error::fromErrno(shown, platform::kOpenForWriting));
  }
  return {};
}

}  // namespace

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
    if (!now || !platform::sameFile(*expected, *now)) return fail(std::string(kChangedSinceScan));
    return {};
  };
  std::chrono::milliseconds wait = policy.firstWait;
  for (int attempt = 0; attempt < policy.tries; ++attempt) {
    if (Status same = stillExpected(); !same) return same;
    if (removeOnce(at, fs)) return {};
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
  std::vector<platform::Place> aside;
  std::vector<std::size_t> asideOf;
  aside.reserve(places.size());
  asideOf.reserve(places.size());
  // The file goes back under its name, never replacing what took it since;
  // one that cannot says where it stays.
  const auto putBack = [&](std::size_t i, const platform::Place& hidden, Error why) -> Status {
    if (const auto back = fs.publishNoReplace(hidden, places[i]); !back) {
      return fail(Error(fmt::format("{} (kept as {}: {})", why.text(), hidden.name,
                                    Error::fromErrno("", back.error()).text()),
                        why.sysErrno()));
    }
    return fail(std::move(why));
  };
  for (std::size_t i = 0; i < places.size(); ++i) {
    const platform::Place hidden = places[i].sibling(privateNameFor(places[i].name));
    if (!fs.publishNoReplace(places[i], hidden)) {
      decided[i] = alone(i);  // gone, or not to be moved: the caller's own way tells
      continue;
    }
    const std::string_view name = i < shown.size() ? std::string_view(shown[i]) : std::string_view(places[i].name);
    if (Status judged = judgeAside(hidden, expected[i], name, fs, openForWriting); !judged) {
      decided[i] = putBack(i, hidden, judged.error());
      continue;
    }
    aside.push_back(hidden);
    asideOf.push_back(i);
  }
  // Nothing but this run knows the private names; each is still checked
  // just before it goes.
  const std::vector<platform::SysStatus> removed = fs.unlinkAll(aside, [&](std::size_t k) {
    const auto now = fs.lstat(aside[k]);
    return now && platform::sameFile(expected[asideOf[k]], *now);
  });
  for (std::size_t k = 0; k < aside.size(); ++k) {
    if (removed[k]) continue;
    const std::size_t i = asideOf[k];
    const auto back = fs.publishNoReplace(aside[k], places[i]);
    decided[i] = back ? alone(i) : putBack(i, aside[k], Error::fromErrno(places[i].name, removed[k].error()));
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
