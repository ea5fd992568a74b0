/*
 * Walks a log tree and sorts each regular file or symbolic link into compress, delete, skip or
 * leave alone, then prints what was planned. scanTree drives it: a Walker reads the directories,
 * asks decide about each name and age, and gathers the plan, the stale temporaries and the count
 * of unreadable places in one result, which is moved out when the walk is over. A place that
 * cannot be read is reported and counted, and the walk goes on with what remains. printPlanTotals
 * and printTestListing work on a finished plan only. Console and log get separate texts, with
 * colour on the console alone.
 */
#include "run/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <limits>

#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "compress/copy.h"
#include "config/config.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "disk/format.h"
#include "platform/directory.h"
#include "platform/system.h"

namespace tez::run {
namespace {

using console::paint;
using console::repeat;
using std::chrono::nanoseconds;

// The ends of the 64-bit range stand in for an age whose subtraction would overflow; see
// visitFile.
constexpr std::int64_t kMaxSpan = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSpan = std::numeric_limits<std::int64_t>::min();

// Wall-clock time, because it is subtracted from file modification times, which count from the
// same epoch. A steady clock could not be compared with them.
std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The log gets the message without colour. On the console only the prefix is red, so the error
// text stays in the default colour.
void reportEntryError(std::string_view what, const std::string& path, const Error& error) {
  const std::string shown = escapeControl(path);
  const std::string prefix = fmt::format(" [ ✖  Error   ]  {} ({}): ", what, shown);
  logMessage(fmt::format(" [ Error  ]  {} ({}): {}", what, shown, error.text()));
  console::writeOut(paint(console::kColorRed, prefix) + error.text() + "\n");
}

std::string baseNameOf(std::string_view path) { return std::string(path::baseName(path)); }

// The folder of a path, "." for a bare name.
std::string parentOf(std::string_view path) {
  const std::string_view folder = path::folderOf(path);
  return folder.empty() ? "." : std::string(folder);
}

// Records a directory by device and inode as well as by name, so that takeBack can later tell
// whether a reopened directory is the same one. Each folder holds a reference to its parent, so a
// plan entry keeps its whole chain of ancestors alive after the walk has ended.
FolderRef walkedFolder(std::string name, const platform::FileStatus& info, FolderRef parent) {
  return std::make_shared<const WalkedFolder>(
      WalkedFolder{std::move(name), info.device, info.inode, std::move(parent)});
}

// The walk of one tree, depth first, names in ascending byte order. Each
// directory is read through a handle opened relative to its parent, never
// through a link; below a fixed depth a directory's handle is let go while
// its subdirectory is walked and taken back through ".." afterwards, so a
// tree of any depth is walked with a bounded number of descriptors.
class Walker {
 public:
  // Only a reference to the settings is kept, so they must outlive the walker.
  explicit Walker(const ScanSettings& settings) : settings_(settings), folders_(platform::realFileSystem()) {}

  // Starts the walk at the configured path, which may itself be a link, unlike the directories
  // below it. ENOTDIR means the path names something other than a directory, and it is then judged
  // as a single file.
  void walkRoot(const std::string& root) {
    if (settings_.beforeVisit) settings_.beforeVisit(root);
    auto dir = platform::Directory::openFollowingLinks(root);
    if (!dir && dir.error() == ENOTDIR) {
      walkRootFile(root);
      return;
    }
    // Folds a failed open and a failed status query into one error, so a single check below covers
    // both.
    auto info = dir ? dir->info() : std::unexpected(dir.error());
    if (!info) {
      reportUnreadable("Error accessing", root, Error::fromErrno(root, info.error()));
      return;
    }
    // Held in an optional because walkDirectory must be able to close the handle early and put
    // another in its place.
    std::optional<platform::Directory> top(std::move(*dir));
    // The top folder carries the full root path as its name and has no parent; the folders below
    // it carry their bare names.
    walkDirectory(top, walkedFolder(root, *info, nullptr), 0);
  }

  // Moves the result out, so call it once, after the walk. The skip counters are separate members
  // and are not affected.
  ScanResult takeResult() { return std::move(result_); }
  std::int64_t skippedCount() const { return skippedCount_; }
  std::int64_t skippedBytes() const { return skippedBytes_; }

 private:
  // Directories this deep and above keep their handle while a subdirectory
  // is walked.
  static constexpr int kHeldDepth = 16;

  void reportUnreadable(std::string_view what, const std::string& path, const Error& error) {
    ++result_.unreadablePlaces;
    reportEntryError(what, path, error);
  }

  // The logs directory names a file: it is judged in its own folder.
  void walkRootFile(const std::string& root) {
    // lstat describes the path itself, so a root that is a link to a file is judged by the link's
    // own kind, size and time.
    auto info = platform::realFileSystem().lstat(root);
    if (!info) {
      reportUnreadable("Error accessing", root, Error::fromErrno(root, info.error()));
      return;
    }
    // A bare name such as "app.log" has no folder part, so "." is opened and recorded as its
    // folder.
    auto parent = platform::Directory::openFollowingLinks(parentOf(root));
    auto parentInfo = parent ? parent->info() : std::unexpected(parent.error());
    if (!parentInfo) {
      reportUnreadable("Error accessing", root, Error::fromErrno(parentOf(root), parentInfo.error()));
      return;
    }
    visitFile(root, baseNameOf(root), *info, walkedFolder(parentOf(root), *parentInfo, nullptr));
  }

  // Walks the directory `dir` holds. Past kHeldDepth the handle is let go
  // while a subdirectory is walked; `dir` is empty on return when it could
  // not be taken back.
  void walkDirectory(std::optional<platform::Directory>& dir, const FolderRef& folder, int depth) {
    auto listing = dir->readNames();
    // A listing that broke off is reported, but the names read before the error are still walked.
    if (listing.error) reportUnreadable("Error accessing", dir->path(), Error::fromErrno(dir->path(), *listing.error));
    std::sort(listing.names.begin(), listing.names.end());  // byte order
    const std::string dirPath = dir->path();
    for (const std::string& name : listing.names) {
      const std::string path = path::join(dirPath, name);
      // The hook runs before the status query and, for a directory, a second time before it is
      // opened, so it must bear being called twice with one path.
      if (settings_.beforeVisit) settings_.beforeVisit(path);
      auto info = dir->statEntry(name);
      if (!info) {
        reportUnreadable("Error getting info for", path, Error::fromErrno(path, info.error()));
        continue;
      }
      if (info->kind != platform::FileKind::directory) {
        visitFile(path, name, *info, folder);
        continue;
      }
      if (settings_.beforeVisit) settings_.beforeVisit(path);
      auto opened = dir->openChild(name, path);
      // Taken from the opened handle and not from the status query above, because the name may
      // have come to mean another directory in between.
      auto childInfo = opened ? opened->info() : std::unexpected(opened.error());
      if (!childInfo) {
        reportUnreadable("Error accessing", path, Error::fromErrno(path, childInfo.error()));
        continue;
      }
      // The folder actually opened is the one walked and recorded.
      std::optional<platform::Directory> child(std::move(*opened));
      // The root has depth 0, so depths 0 to 15 stay open, sixteen handles at most. From depth 16
      // on, each directory closes its own before going down, and the subdirectory's handle is the
      // way back.
      if (depth >= kHeldDepth) dir.reset();
      walkDirectory(child, walkedFolder(name, *childInfo, folder), depth + 1);
      // A directory that kept its handle goes straight to the next name. If the handle cannot be
      // regained, the remaining names are left out and `dir` stays empty, which tells the caller
      // one level up that it has no child handle to climb from.
      if (!dir && !(dir = takeBack(child, dirPath, folder))) return;
    }
  }

  // A directory whose handle was let go, again: through its subdirectory's
  // "..", or else from the top, provided it is still the directory walked;
  // otherwise the rest of it is reported.
  std::optional<platform::Directory> takeBack(const std::optional<platform::Directory>& child,
                                              const std::string& path, const FolderRef& folder) {
    // `child` is empty when the subdirectory could not regain its own handle. There is then no
    // ".." to use, and the folder is reopened through its recorded chain.
    if (child) {
      auto parent = child->openParent(path);
      auto info = parent ? parent->info() : std::unexpected(parent.error());
      // If the subdirectory was moved during the walk, its ".." leads to another directory.
      // Without comparing device and inode, the remaining names would be looked up in the wrong
      // place.
      if (info && info->device == folder->device && info->inode == folder->inode) return std::move(*parent);
    }
    auto reopened = folders_.open(folder);
    if (reopened) return platform::Directory::fromHandle(*reopened, path);
    reportUnreadable("Error accessing", path, reopened.error());
    return std::nullopt;
  }

  // Judges one entry by name and age and files the outcome. Plan entries carry the folder and the
  // status seen here along with the path.
  void visitFile(const std::string& path, const std::string& name, const platform::FileStatus& info,
                 const FolderRef& folder) {
    // FIFOs, sockets and devices are no log files: never planned or counted.
    if (info.kind != platform::FileKind::regular && info.kind != platform::FileKind::symlink) return;
    // This only notes the file; it still goes on to be judged by name and age like any other.
    if (info.kind == platform::FileKind::regular) noteStaleTemporary(path, name, info, folder);
    const std::int64_t modified = platform::nanosecondsSinceEpoch(info.modified);
    std::int64_t age = 0;
    // The age is negative for a file dated in the future. If the subtraction overflows, a
    // modification time before the epoch means the file is immensely old, so the age becomes the
    // largest value; otherwise it becomes the smallest, which counts as not old.
    if (__builtin_sub_overflow(nowNanoseconds(), modified, &age)) age = modified < 0 ? kMaxSpan : kMinSpan;
    const auto size = static_cast<std::int64_t>(info.size);
    switch (decide(name, age, settings_)) {
      case Outcome::compress:
        result_.plan.push_back({path, Action::compress, size, age, folder, info});
        break;
      case Outcome::remove:
        result_.plan.push_back({path, Action::remove, size, age, folder, info});
        break;
      case Outcome::skip:
        recordSkip(path, age, size);
        break;
      case Outcome::none:
        // Keeps the log in step with the console; costs nothing when idle.
        flushLogQueue();
        break;
    }
  }

  // A temporary is stale when its name yields an owner's process id, that id is not this
  // process's, and no such process exists. A file still being written by a running process is
  // therefore left out.
  void noteStaleTemporary(const std::string& path, const std::string& name, const platform::FileStatus& info,
                          const FolderRef& folder) {
    const auto pid = compress::temporaryOwnerPid(name);
    if (!pid || *pid == platform::processId() || platform::processExists(*pid)) return;
    result_.staleTemporaries.push_back({path, *pid, folder, info});
  }

  // Counts the file and prints its line at once, so these lines appear between the header and the
  // totals that scanTree prints.
  void recordSkip(const std::string& path, std::int64_t age, std::int64_t size) {
    ++skippedCount_;
    skippedBytes_ = saturatingAdd(skippedBytes_, size);
    const std::string ageText = disk::formatAge(nanoseconds(age));
    const std::string sizeText = disk::formatSize(size);
    const std::string shown = escapeControl(path);
    logMessage(fmt::format("  Skipping:  {}   [ {}  -  {} ]", shown, ageText, sizeText));
    console::writeOut(paint(console::kColorYellow, "  Skipping:  ") + shown +
                      paint(console::kColorCyan, fmt::format("   [ {}  -  {} ]", ageText, sizeText)) + "\n");
  }

  const ScanSettings& settings_;
  FolderOpener folders_;  // takes back a folder whose ".." no longer leads to it
  ScanResult result_;
  std::int64_t skippedCount_ = 0;
  std::int64_t skippedBytes_ = 0;
};

void printSkipHeader() {
  const std::string rule = "  " + repeat("─", 82);
  console::writeOut(paint(console::kColorOrange, "  Skipped overlapped file types:") + "\n" +
                    paint(console::kColorOrange, rule) + "\n");
  logMessage("  Skipped overlapped file types:");
  logMessage("  " + repeat("─", 88));
}

// The log rule is 88 characters wide and the console rule 82. The total carries its own line
// breaks, as both outputs take the same text.
void printSkipTotals(std::int64_t count, std::int64_t bytes) {
  const std::string consoleRule = "  " + repeat("─", 82);
  const std::string logRule = "  " + repeat("─", 88);
  if (count > 0) {
    const std::string total =
        fmt::format("  Total skipped overlapped files: {}, total size: {}\n\n", count, disk::formatSize(bytes));
    console::writeOut(paint(console::kColorOrange, consoleRule) + "\n");
    logMessage(logRule);
    logMessage(total);
    console::writeOut(paint(console::kColorOrange, total) + "\n");
  } else {
    console::writeOut("  (No overlapped files found to skip)\n" +
                      paint(console::kColorOrange, consoleRule + "\n\n") + "\n");
    logMessage("  (No overlapped files found to skip)");
    logMessage(logRule + "\n\n");
  }
}

}  // namespace

std::string_view actionName(Action action) { return action == Action::compress ? "compress" : "delete"; }

// Expects the text already normalised, since the match is exact. Anything unknown, an empty text
// included, gives compressWins.
OverlapPolicy parseOverlapPolicy(std::string_view normalized) {
  if (normalized == "delete_wins") return OverlapPolicy::deleteWins;
  if (normalized == "skip") return OverlapPolicy::skip;
  if (normalized == "compress_then_delete") return OverlapPolicy::compressThenDelete;
  return OverlapPolicy::compressWins;
}

// Depends only on its arguments. A threshold must be exceeded: with 7 days, a file exactly 7 days
// old is not yet due.
Outcome decide(std::string_view baseName, std::int64_t age, const ScanSettings& settings) {
  const bool compressType = config::hasAllowedExt(baseName, settings.compressTypes);
  const bool deleteType = config::hasAllowedExt(baseName, settings.deleteTypes);
  const bool compressDue = compressType && age > settings.compressThreshold;
  const bool deleteDue = deleteType && age > settings.deleteThreshold;
  switch (settings.policy) {
    case OverlapPolicy::skip:
      // A name of both types is skipped whatever its age, even when neither threshold has been
      // reached.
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
      // With compression after 7 days, deletion after 10 and a grace of 5, a delete-only file of
      // 11 days stays, because 11 is not above 7 + 5; at 13 days it is removed. A file of both
      // types never gets this far once it is due for compression.
      return deleteDue && age > saturatingAdd(settings.compressThreshold, settings.grace) ? Outcome::remove
                                                                                          : Outcome::none;
    case OverlapPolicy::compressWins:
      break;
  }
  // compressWins: a file due for both is compressed, and deletion applies only when compression is
  // not due.
  if (compressDue) return Outcome::compress;
  return deleteDue ? Outcome::remove : Outcome::none;
}

std::string fileAction::name() const { return baseNameOf(path); }

// Keeps the plan alone; the stale temporaries and the count of unreadable places are dropped.
ActionPlan scanAndPlan(const std::string& logsDir, const ScanSettings& settings) {
  return scanTree(logsDir, settings).plan;
}

// Prints the skip header, walks, then prints the totals, in that order, because the skip lines are
// written during the walk. Both blocks appear only under the skip policy with a non-empty overlap
// list.
ScanResult scanTree(const std::string& logsDir, const ScanSettings& settings) {
  const bool showSkipBlocks = !settings.overlapListEmpty && settings.policy == OverlapPolicy::skip;
  if (showSkipBlocks) printSkipHeader();
  flushLogQueue();

  Walker walker(settings);
  walker.walkRoot(logsDir);

  if (showSkipBlocks) {
    printSkipTotals(walker.skippedCount(), walker.skippedBytes());
    flushLogQueue();
  }
  return walker.takeResult();
}

// An empty plan gets a notice instead of totals. The extra blank lines follow only in a verbose
// run that is not a test.
void printPlanTotals(const ActionPlan& plan, bool verbose, bool test) {
  const auto bold = console::kBoldYellow;
  if (plan.empty()) {
    const std::string rule = "   " + repeat("=", 72);
    console::writeOut(
        paint(bold, rule) + "\n" +
        paint(bold, "\n         ⚠   Based on the given settings: No files to process.  ⚠ \n") + "\n" +
        paint(bold, rule) + "\n");
    logMessage(" " + repeat("=", 83));
    logMessage("\n            ⚠   Based on the given settings: No files to process.  ⚠ \n");
    logMessage(" " + repeat("=", 83) + "\n");
    return;
  }
  std::int64_t totalBytes = 0;
  for (const auto& action : plan) totalBytes = saturatingAdd(totalBytes, action.size);
  const std::string total = fmt::format("          ⚠   Total files to process: {}, total size: {}  ⚠ ", plan.size(),
                                        disk::formatSize(totalBytes));
  const std::string rule = "  " + repeat("=", 82);
  std::string block = paint(bold, rule) + "\n" + paint(bold, total) + "\n" + paint(bold, rule) + "\n";
  if (verbose && !test) block += "\n\n\n";
  console::writeOut(block);
  logMessage(" " + repeat("=", 88));
  logMessage(total);
  logMessage(" " + repeat("=", 88));
  flushLogQueue();
}

// Lists the plan without touching a file. Console text is gathered and written in blocks, while
// log lines are queued one by one.
void printTestListing(const ActionPlan& plan) {
  const auto deleteStyle = console::kBoldOrange;
  const auto compressStyle = console::kBoldYellow;
  constexpr std::size_t kLinesBetweenLogFlushes = 100;
  std::size_t listed = 0;
  std::string listing;
  for (const auto& action : plan) {
    const std::string ageText = disk::formatAge(nanoseconds(action.age));
    const std::string sizeText = disk::formatSize(action.size);
    const bool isDelete = action.action == Action::remove;
    const std::string_view label = isDelete ? "  🗑️  Would delete  :  " : "  📦  Would compress:  ";
    const std::string shown = escapeControl(action.path);
    listing += paint(isDelete ? deleteStyle : compressStyle, label) + shown +
               paint(console::kColorCyan, fmt::format("   [ {}  -  {} ]", ageText, sizeText)) + "\n";
    logMessage(fmt::format(" [ TEST   ]  {}:  {}  [ {}  -  {} ]", isDelete ? "Would delete  " : "Would compress",
                           shown, ageText, sizeText));
    // Large plans go out in pieces so the console keeps pace with the log,
    // and the log writer catches up long before its queue is full, so no
    // line of the listing falls back to standard error.
    if (++listed % kLinesBetweenLogFlushes == 0) flushLogQueue();
    // Written out once it passes 64 KiB, which bounds the memory a huge plan needs; the remainder
    // goes out after the loop.
    if (listing.size() > 64 * 1024) {
      console::writeOut(listing);
      listing.clear();
    }
  }
  console::writeOut(listing);
  flushLogQueue();
  logMessage(" " + repeat("=", 88));
  console::writeOut(paint(compressStyle, "  " + repeat("=", 82)) + "\n");
}

}  // namespace tez::run
