// SPDX-License-Identifier: Apache-2.0
#include "plan/scan.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/path.h"
#include "base/remove.h"
#include "base/text.h"
#include "base/time_span.h"
#include "compress/copy.h"
#include "config/config.h"
#include "plan/name_date.h"
#include "plan/rule_set.h"
#include "plan/sparse.h"
#include "platform/system.h"

namespace tez::plan {
namespace {

using std::chrono::nanoseconds;

// The folder of a path, "." for a bare name.
std::string parentOf(std::string_view path) {
  const std::string_view folder = path::folderOf(path);
  return folder.empty() ? "." : std::string(folder);
}

FolderRef walkedFolder(std::string name, const platform::FileStatus& info, FolderRef parent) {
  return FolderRef::make(WalkedFolder{std::move(name), info.device, info.inode, std::move(parent), {}});
}

// An open directory of the walk and the path it is shown by.
struct OpenFolder {
  platform::SharedDirectory handle;
  std::string path;
};

// The walk of one tree, depth first, names in ascending byte order. Each
// directory is read through a handle opened relative to its parent, never
// through a link; below a fixed depth a directory's handle is let go while
// its subdirectory is walked and taken back through ".." afterwards, so a
// tree of any depth is walked with a bounded number of descriptors.
// With several read threads the folders above that depth are opened, listed
// and their names' status read ahead on those threads (ReadAhead); the walk
// still takes them, and tells the observer, in the same order as alone.
class Walker {
 public:
  Walker(const ScanSettings& settings, ScanObserver& observer, platform::FileSystem& fs)
      : settings_(settings), observer_(observer), fs_(fs), folders_(fs) {}

  void walkRoot(const std::string& root) {
    auto dir = fs_.openDirectoryFollowingLinks(root);
    if (!dir && dir.error() == ENOTDIR) {
      walkRootFile(root);
      return;
    }
    auto info = dir ? fs_.fstat((*dir)->fd()) : std::unexpected(dir.error());
    if (!info) {
      reportUnreadable("Error accessing", root, Error::fromErrno(root, info.error()));
      return;
    }
    FolderRef top = walkedFolder(root, *info, nullptr);
    startReadAhead(**dir, info->device);
    if (readAhead_) {
      FolderRead read = readAhead_->take(readAhead_->queueTop(*dir, *info));
      walkDirectory(OpenFolder{*dir, root}, std::move(top), &read);
      return;
    }
    walkDirectory(OpenFolder{*dir, root}, std::move(top), nullptr);
  }

  ScanResult takeResult() { return std::move(result_); }

 private:
  // Directories this deep and above keep their handle while a subdirectory
  // is walked.
  static constexpr int kHeldDepth = 16;
  // Folders each read thread may read ahead of the walk.
  static constexpr std::size_t kReadWindowPerThread = 16;
  static constexpr std::size_t kFilesPerClockRead = 256;
  // On a network volume every status read missing the client's caches
  // waits on a round trip, not on this machine: the walk there reads on at
  // least this many threads, whatever the workers.
  static constexpr unsigned kNetworkReadThreads = 4;

  // The threads that read ahead, when there are to be any: as many as the
  // settings ask, or more on a network volume. The top's reach is asked
  // here only when it could change their number, and kept for the quiet
  // period's check.
  void startReadAhead(const platform::DirectoryHandle& top, std::uint64_t device) {
    unsigned threads = settings_.readThreads;
    if (threads < kNetworkReadThreads) {
      const platform::VolumeReach reach = fs_.volumeReach(top.fd());
      reaches_.emplace(device, reach);
      if (reach == platform::VolumeReach::network) threads = kNetworkReadThreads;
    }
    if (threads <= 1) return;
    // Each folder read ahead holds a descriptor until the walk is done
    // with it: the window stays a small part of the process's limit.
    const std::size_t window = std::min<std::uint64_t>(kReadWindowPerThread * threads,
                                                       std::max<std::uint64_t>(1, platform::openFileLimit() / 8));
    readAhead_.emplace(fs_, threads, window, kHeldDepth);
  }

  void reportUnreadable(std::string_view what, const std::string& path, const Error& error) {
    ++result_.unreadablePlaces;
    observer_.unreadable(what, path, error);
  }

  // The directory at a place, opened without following a link, and its status.
  std::optional<std::pair<platform::SharedDirectory, platform::FileStatus>> openFolder(const platform::Place& at,
                                                                                     const std::string& path) {
    auto opened = fs_.openDirectory(at);
    auto info = opened ? fs_.fstat((*opened)->fd()) : std::unexpected(opened.error());
    if (!info) {
      reportUnreadable("Error accessing", path, Error::fromErrno(path, info.error()));
      return std::nullopt;
    }
    return std::pair{*opened, *info};
  }

  // The logs directory names a file: it is judged in its own folder.
  void walkRootFile(const std::string& root) {
    auto info = fs_.lstat(root);
    if (!info) {
      reportUnreadable("Error accessing", root, Error::fromErrno(root, info.error()));
      return;
    }
    auto parent = fs_.openDirectoryFollowingLinks(parentOf(root));
    auto parentInfo = parent ? fs_.fstat((*parent)->fd()) : std::unexpected(parent.error());
    if (!parentInfo) {
      reportUnreadable("Error accessing", root, Error::fromErrno(parentOf(root), parentInfo.error()));
      return;
    }
    noteReach(**parent, parentInfo->device);
    visitFile(root, std::string(path::baseName(root)), *info, walkedFolder(parentOf(root), *parentInfo, nullptr));
  }

  // One directory on the way down: its handle (empty while let go), where
  // it is, its names in byte order and the next one to visit. A folder read
  // ahead also holds its names' status and the reads of its subfolders.
  struct Level {
    std::optional<OpenFolder> dir;
    std::string path;
    std::string prefix;  // the path and the separator a name follows
    FolderRef folder;
    platform::PackedNames names;
    std::size_t next = 0;
    bool readAhead = false;
    std::vector<platform::SysResult<platform::FileStatus>> entries;
    std::vector<std::pair<std::size_t, ReadAhead::Ticket>> subfolders;
    std::size_t nextSubfolder = 0;
  };

  // Lists the directory (or takes what was read of it ahead) and makes it
  // the deepest level of the walk.
  void enter(std::vector<Level>& levels, OpenFolder dir, FolderRef folder, FolderRead* read) {
    platform::PackedListing listing;
    if (read != nullptr) {
      listing = std::move(read->listing);  // sorted already
    } else {
      listing = fs_.listNamesPackedOnce(dir.handle);  // just opened by the walk
      listing.names.sort();  // byte order
    }
    if (listing.error) reportUnreadable("Error accessing", dir.path, Error::fromErrno(dir.path, *listing.error));
    filesSinceClock_ = 0;
    noteReach(*dir.handle, folder->device);
    if (settings_.keepFolders && !levels.empty()) noteFolder(dir, folder, listing);
    std::string path = dir.path;
    std::string prefix = path::join(path, {});
    Level level{.dir = std::move(dir),
                .path = std::move(path),
                .prefix = std::move(prefix),
                .folder = std::move(folder),
                .names = std::move(listing.names),
                .next = 0,
                .readAhead = false,
                .entries = {},
                .subfolders = {},
                .nextSubfolder = 0};
    if (read != nullptr) {
      level.readAhead = true;
      level.entries = std::move(read->entries);
      level.subfolders = std::move(read->subfolders);
    }
    levels.push_back(std::move(level));
  }

  // The status of the level's name just taken: read ahead, or read now (a
  // name past those read ahead in a big folder).
  platform::SysResult<platform::FileStatus> entryStatus(const Level& level, const platform::SharedDirectory& handle,
                                                        std::size_t index) {
    if (level.readAhead && index < level.entries.size()) return level.entries[index];
    filesSinceClock_ = 0;  // a read here may wait on the disk: the clock is read after it
    return fs_.lstat(platform::Place(handle, std::string(level.names[index])));
  }

  // Walks the tree below `top` depth first, with a stack of its own rather
  // than the call stack, so a tree thousands of folders deep needs no more
  // of it. Past kHeldDepth a directory's handle is let go while its
  // subdirectory is walked and taken back afterwards; one that cannot be
  // taken back is left with what was walked.
  void walkDirectory(OpenFolder top, FolderRef folder, FolderRead* topRead) {
    std::vector<Level> levels;
    enter(levels, std::move(top), std::move(folder), topRead);
    while (!levels.empty()) {
      Level& level = levels.back();
      // A level whose folder could not be taken back is finished as well.
      if (level.next == level.names.size() || !level.dir) {
        std::optional<OpenFolder> finished = std::move(level.dir);
        levels.pop_back();
        filesSinceClock_ = 0;
        if (!levels.empty() && !levels.back().dir) {
          Level& parent = levels.back();
          parent.dir = takeBack(finished, parent.path, parent.folder);
        }
        continue;
      }
      const std::size_t index = level.next++;
      const std::string_view name = level.names[index];
      // One buffer for every path the walk shows, so a file costs no allocation.
      pathBuffer_.assign(level.prefix).append(name);
      const std::string& path = pathBuffer_;
      const platform::SharedDirectory& handle = level.dir->handle;
      const auto info = entryStatus(level, handle, index);
      if (!info) {
        reportUnreadable("Error getting info for", path, Error::fromErrno(path, info.error()));
        continue;
      }
      if (info->kind != platform::FileKind::directory) {
        visitFile(path, name, *info, level.folder);
        continue;
      }
      if (readAhead_ && level.nextSubfolder < level.subfolders.size() &&
          level.subfolders[level.nextSubfolder].first == index) {
        enterReadAhead(*readAhead_, levels, std::move(level.subfolders[level.nextSubfolder++].second), name, path);
        continue;
      }
      // The folder actually opened is the one walked and recorded.
      auto opened = openFolder(platform::Place(handle, std::string(name)), path);
      if (!opened) continue;
      FolderRef child = walkedFolder(std::string(name), opened->second, level.folder);
      if (levels.size() > kHeldDepth) level.dir.reset();
      enter(levels, OpenFolder{std::move(opened->first), path}, std::move(child), nullptr);
    }
  }

  // A subfolder read ahead, entered as openFolder and enter would: only
  // folders that keep their handle queue such reads, so none is let go here.
  void enterReadAhead(ReadAhead& readAhead, std::vector<Level>& levels, ReadAhead::Ticket ticket,
                      std::string_view name, const std::string& path) {
    FolderRead read = readAhead.take(ticket);
    ticket.reset();
    if (read.openError != 0) {
      reportUnreadable("Error accessing", path, Error::fromErrno(path, read.openError));
      return;
    }
    FolderRef child = walkedFolder(std::string(name), read.status, levels.back().folder);
    platform::SharedDirectory handle = std::move(read.handle);
    enter(levels, OpenFolder{std::move(handle), path}, std::move(child), &read);
  }

  // A directory whose handle was let go, again: through its subdirectory's
  // "..", or else from the top, provided it is still the directory walked;
  // otherwise the rest of it is reported.
  std::optional<OpenFolder> takeBack(const std::optional<OpenFolder>& child, const std::string& path,
                                     const FolderRef& folder) {
    if (child) {
      auto parent = fs_.openDirectory(platform::Place(child->handle, ".."));
      auto info = parent ? fs_.fstat((*parent)->fd()) : std::unexpected(parent.error());
      if (info && info->device == folder->device && info->inode == folder->inode) return OpenFolder{*parent, path};
    }
    auto reopened = folders_.open(folder);
    if (reopened) return OpenFolder{*reopened, path};
    reportUnreadable("Error accessing", path, reopened.error());
    return std::nullopt;
  }

  void visitFile(const std::string& path, std::string_view name, const platform::FileStatus& info,
                 const FolderRef& folder) {
    // FIFOs, sockets and devices are no log files: never planned or counted.
    if (info.kind != platform::FileKind::regular && info.kind != platform::FileKind::symlink) return;
    result_.totalBytes = saturatingAdd(result_.totalBytes, static_cast<std::int64_t>(info.size));
    if (info.links <= 1 || severalNames_.insert({info.device, info.inode}).second) {
      result_.allocatedBytes = saturatingAdd(result_.allocatedBytes, static_cast<std::int64_t>(info.allocated));
    }
    if (info.kind == platform::FileKind::regular) {
      noteStaleTemporary(path, name, info, folder);
      // Judged under its own name once it is back, never under the private one.
      if (noteAside(path, name, info, folder)) return;
    }
    judgeFile({.path = path,
               .folder = folder,
               .seen = info,
               .onNetworkVolume = onNetworkVolume(info, folder),
               .now = visitTime()},
              settings_, observer_, fs_, result_);
  }

  // The time of the visit. A status read ahead costs the walk no wait, so
  // for those the clock is read once a folder is entered or left and again
  // every kFilesPerClockRead files: a file's age is then short of a clock
  // read at its own visit by that many files' judging (tens of
  // microseconds), against a clock read per file. After a status the walk
  // read itself, which may have waited on the disk, the clock is read anew.
  std::int64_t visitTime() {
    if (filesSinceClock_ == 0) clockNow_ = platform::nanosecondsSinceEpoch(fs_.now());
    if (++filesSinceClock_ == kFilesPerClockRead) filesSinceClock_ = 0;
    return clockNow_;
  }

  bool noteAside(const std::string& path, std::string_view name, const platform::FileStatus& info,
                 const FolderRef& folder) {
    const auto aside = parseAsideName(name);
    if (!aside || aside->ownerPid == platform::processId() || platform::processExists(aside->ownerPid)) return false;
    result_.aside.push_back({path, aside->ownerPid, folder, info});
    return true;
  }

  // The reach of each volume the walk enters, asked once per device and
  // only when a quiet period is set.
  void noteReach(const platform::DirectoryHandle& dir, std::uint64_t device) {
    if (settings_.networkQuiet <= 0 || reaches_.contains(device)) return;
    reaches_.emplace(device, fs_.volumeReach(dir.fd()));
  }

  // Whether the file is on a network volume (asked only with a quiet
  // period). A file is on its folder's volume unless something is mounted
  // on it.
  bool onNetworkVolume(const platform::FileStatus& info, const FolderRef& folder) const {
    if (settings_.networkQuiet <= 0) return false;
    auto reach = reaches_.find(info.device);
    if (reach == reaches_.end()) reach = reaches_.find(folder->device);
    return reach != reaches_.end() && reach->second == platform::VolumeReach::network;
  }

  void noteFolder(const OpenFolder& dir, const FolderRef& folder, const platform::PackedListing& listing) {
    const auto info = fs_.fstat(dir.handle->fd());
    if (!info) return;  // without its time the folder is never judged empty
    const std::int64_t age =
        saturatingSub(platform::nanosecondsSinceEpoch(fs_.now()), platform::nanosecondsSinceEpoch(info->modified));
    result_.folders.push_back({folder, age, listing.names.size(), !listing.error});
  }

  void noteStaleTemporary(const std::string& path, std::string_view name, const platform::FileStatus& info,
                          const FolderRef& folder) {
    const auto pid = compress::temporaryOwnerPid(name);
    if (!pid || *pid == platform::processId() || platform::processExists(*pid)) return;
    result_.staleTemporaries.push_back({path, *pid, folder, info});
  }

  const ScanSettings& settings_;
  ScanObserver& observer_;
  platform::FileSystem& fs_;
  FolderOpener folders_;  // takes back a folder whose ".." no longer leads to it
  ScanResult result_;
  // The files with several names seen so far: their blocks count once.
  std::unordered_set<FileKey, FileKeyHash> severalNames_;
  std::unordered_map<std::uint64_t, platform::VolumeReach> reaches_;
  std::string pathBuffer_;  // the path of the name being visited
  std::int64_t clockNow_ = 0;
  std::size_t filesSinceClock_ = 0;
  // Last, so its threads stop before anything they could touch is gone.
  std::optional<ReadAhead> readAhead_;
};

}  // namespace


OverlapPolicy parseOverlapPolicy(std::string_view normalized) {
  if (normalized == "delete_wins") return OverlapPolicy::deleteWins;
  if (normalized == "skip") return OverlapPolicy::skip;
  if (normalized == "compress_then_delete") return OverlapPolicy::compressThenDelete;
  return OverlapPolicy::compressWins;
}

namespace {

// A file's types, asked once however many decisions read them.
struct FileTypes {
  bool compress = false;
  bool remove = false;
  FileTypes(std::string_view name, const ScanSettings& settings)
      : compress(config::hasAllowedExt(name, settings.compressTypes)),
        remove(config::hasAllowedExt(name, settings.deleteTypes)) {}
};

Outcome decideTyped(const FileTypes& types, std::int64_t age, const ScanSettings& settings) {
  const bool compressType = types.compress;
  const bool deleteType = types.remove;
  const bool compressDue = compressType && age > settings.compressThreshold;
  const bool deleteDue = deleteType && age > settings.deleteThreshold;
  switch (settings.policy) {
    case OverlapPolicy::skip:
      if (compressType && deleteType) return Outcome::skip;
      if (compressDue) return Outcome::compress;
      return deleteDue ? Outcome::remove : Outcome::none;
    case OverlapPolicy::deleteWins:
      if (deleteDue) return Outcome::remove;
      return compressDue ? Outcome::compress : Outcome::none;
    case OverlapPolicy::compressThenDelete:
      if (compressDue) return Outcome::compress;
      if (!deleteType) return Outcome::none;
      if (settings.grace <= 0) return deleteDue ? Outcome::remove : Outcome::none;
      return deleteDue && age > saturatingAdd(settings.compressThreshold, settings.grace) ? Outcome::remove
                                                                                          : Outcome::none;
    case OverlapPolicy::compressWins:
      break;
  }
  if (compressDue) return Outcome::compress;
  return deleteDue ? Outcome::remove : Outcome::none;
}

}  // namespace

Outcome decide(std::string_view baseName, std::int64_t age, const ScanSettings& settings) {
  return decideTyped(FileTypes(baseName, settings), age, settings);
}

fileAction fileAction::make(FolderRef folder, std::string_view name, std::string_view shownPath,
                            std::uint16_t rule) {
  fileAction made;
  made.folder = std::move(folder);
  made.setName(name, shownPath, rule);
  return made;
}

void fileAction::setName(std::string_view name, std::string_view shownPath, std::uint16_t rule) {
  // A file in a folder below the top is shown by the folder's path and its
  // name; only at the top (a logs directory named as "logs//" or naming a
  // file) may the path shown be spelled otherwise, and then it is kept whole.
  const bool whole = !shownPath.empty() && folder->parent == nullptr && path::join(folder->name, name) != shownPath;
  nameRef = folder->files.add(whole ? shownPath : name, whole, rule);
}

std::uint16_t fileAction::rule() const { return folder->files.ruleOf(nameRef); }

std::string fileAction::name() const {
  bool whole = false;
  std::string stored = folder->files.get(nameRef, &whole);
  return whole ? std::string(path::baseName(stored)) : stored;
}

std::string fileAction::path() const { return pathIn(folder->path()); }

std::string fileAction::pathIn(std::string_view folderPath) const {
  bool whole = false;
  std::string stored = folder->files.get(nameRef, &whole);
  return whole ? stored : path::join(folderPath, stored);
}

Deciding decidingSettings(std::string_view relativePath, const ScanSettings& settings) {
  if (!settings.rules) return {settings, 0};
  const std::uint16_t rule = settings.rules->match(relativePath);
  if (rule == 0 || rule > settings.ruleSettings.size()) return {settings, 0};
  return {settings.ruleSettings[rule - 1], rule};
}

std::int64_t fileAge(std::string_view baseName, std::int64_t modified, std::int64_t now, bool fromName) {
  if (fromName) {
    if (const auto date = dateInName(baseName)) {
      if (const auto end = periodEnd(*date)) return std::max<std::int64_t>(0, saturatingSub(now, *end));
    }
  }
  return saturatingSub(now, modified);
}

void judgeFile(const FoundFile& file, const ScanSettings& topSettings, ScanObserver& observer,
               platform::FileSystem& fs, ScanResult& result) {
  const std::string& path = file.path;
  const platform::FileStatus& seen = file.seen;
  const std::string_view name = path::baseName(path);
  // Without rules no path below the top is made: a plain walk costs nothing more.
  const Deciding deciding =
      topSettings.rules ? decidingSettings(pathBelowTop(*file.folder, name), topSettings) : Deciding{topSettings, 0};
  const ScanSettings& settings = deciding.settings;
  if (deciding.rule > 0) {
    if (result.ruleMatches.size() < topSettings.ruleSettings.size()) {
      result.ruleMatches.resize(topSettings.ruleSettings.size());
    }
    ++result.ruleMatches[deciding.rule - 1];
  }
  const std::int64_t modified = platform::nanosecondsSinceEpoch(seen.modified);
  const std::int64_t now = file.now ? *file.now : platform::nanosecondsSinceEpoch(fs.now());
  const std::int64_t age = fileAge(name, modified, now, settings.ageFromName);
  const auto size = static_cast<std::int64_t>(seen.size);
  const FileTypes types(name, settings);
  Outcome outcome = decideTyped(types, age, settings);
  // Every file of delete type counts among its folder's newest, whatever
  // becomes of it.
  if (settings.keepNewest > 0 && types.remove) {
    result.newest.offer(file.folder, &settings, settings.keepNewest, name, age);
  }
  // Another host may still write a due file that changed within the quiet
  // period (by its modification time, whatever its name says): it is
  // neither planned nor offered to space retention.
  if (file.onNetworkVolume && saturatingSub(now, modified) < settings.networkQuiet) {
    if (outcome == Outcome::compress || outcome == Outcome::remove) {
      ++result.quietCount;
      result.quietBytes = saturatingAdd(result.quietBytes, size);
      if (settings.explainQuiet) observer.leftQuiet(path, age, size);
    }
    if (outcome != Outcome::skip) {
      observer.leftAlone();
      return;
    }
  }
  // The name is stored once in its folder, however many records share it.
  std::optional<fileAction> named;
  const auto entry = [&](Action action) {
    if (!named) {
      // A file of a folder other than the last planned one: the walk has
      // most likely left that folder, whose store gives back its room to
      // grow (it grows again if the walk comes back to it).
      if (!result.plan.empty() && result.plan.back().folder != file.folder) result.plan.back().folder->files.trim();
      named = fileAction::make(file.folder, name, path, deciding.rule);
      named->age = age;
      named->seen = seen;
    }
    fileAction made = *named;
    made.action = action;
    return made;
  };
  // Space retention may delete a file of delete type that the age rules
  // leave or compress; the skip policy's files stay untouched.
  if (settings.keepDeletable && (outcome == Outcome::none || outcome == Outcome::compress) && types.remove) {
    result.deletable.push_back(entry(Action::remove));
  }
  switch (outcome) {
    case Outcome::compress:
      result.plan.push_back(entry(Action::compress));
      break;
    case Outcome::remove:
      result.plan.push_back(entry(Action::remove));
      break;
    case Outcome::skip:
      ++result.skippedCount;
      result.skippedBytes = saturatingAdd(result.skippedBytes, size);
      observer.skipped(path, age, size);
      break;
    case Outcome::none:
      observer.leftAlone();
      break;
  }
}

ScanResult walkTree(const std::string& logsDir, const ScanSettings& settings, ScanObserver& observer,
                    platform::FileSystem& fs) {
  Walker walker(settings, observer, fs);
  walker.walkRoot(logsDir);
  ScanResult result = walker.takeResult();
  leaveMostlyHoles(result, observer, fs);
  return result;
}

}  // namespace tez::plan
