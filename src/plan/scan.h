// SPDX-License-Identifier: Apache-2.0
// The scan: one walk of the logs directory that decides, per file, whether
// it is compressed, deleted, skipped or left alone, giving the action plan,
// and records what killed runs left behind for the actions to settle. The
// walk only reads: it opens, lists and reads the status of what it meets and
// changes nothing on disk. It runs in the main sequence and never follows a
// link; with more than one read thread (ScanSettings::readThreads) it starts
// that many to open, list and read the status of folders ahead of it, and
// with one it starts none, except on a network volume, where it starts a
// few whatever the setting. It prints nothing either: what it meets besides
// the plan it tells a ScanObserver, and report/plan_report.h
// (walkTreeAndReport) turns that into the lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time_span.h"  // daysToNanoseconds and saturatingAdd, which build the thresholds
#include "plan/folders.h"
#include "plan/keep_newest.h"
#include "plan/retention.h"
#include "plan/stable_blocks.h"
#include "platform/files.h"

namespace tez::plan {

class RuleSet;

// A file by its identity: the names of one file share it.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept {
    return std::hash<std::uint64_t>{}((key.inode * 0x9E3779B97F4A7C15ULL) ^ key.device);
  }
};

enum class Action : std::uint8_t { compress, remove };

// What the plan keeps of a file's status: the fields an action checks
// (identity, size, modification time) and those space retention counts
// (blocks, names). Owner, group and mode are left out: an action that needs
// them reads the file again.
struct SeenFile {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t allocated = 0;

  SeenFile() = default;
  // Implicit: a status read from the disk is what the walk saw.
  SeenFile(const platform::FileStatus& status)  // NOLINT(google-explicit-constructor)
      : size(status.size), device(status.device), inode(status.inode), allocated(status.allocated),
        modifiedSeconds_(status.modified.seconds),
        nanosecondsAndKind_(static_cast<std::uint32_t>(status.modified.nanoseconds) |
                            (static_cast<std::uint32_t>(status.kind) << kKindShift)),
        links(status.links) {}
  platform::FileTime modified() const {
    return {modifiedSeconds_, static_cast<std::int64_t>(nanosecondsAndKind_ & kNanosecondsMask)};
  }
  platform::FileKind kind() const { return static_cast<platform::FileKind>(nanosecondsAndKind_ >> kKindShift); }
  // Back as a status (owner, group and mode zero), for the checks that compare.
  operator platform::FileStatus() const {  // NOLINT(google-explicit-constructor)
    platform::FileStatus status;
    status.kind = kind();
    status.links = links;
    status.size = size;
    status.device = device;
    status.inode = inode;
    status.modified = modified();
    status.allocated = allocated;
    return status;
  }

 private:
  // Nanoseconds stay below 2^30; the two bits above them hold the kind.
  static constexpr unsigned kKindShift = 30;
  static constexpr std::uint32_t kNanosecondsMask = (1U << kKindShift) - 1;
  std::int64_t modifiedSeconds_ = 0;
  std::uint32_t nanosecondsAndKind_ = static_cast<std::uint32_t>(platform::FileKind::other) << kKindShift;

 public:
  std::uint32_t links = 1;  // names the file has
};
static_assert(sizeof(SeenFile) == 48, "a seen status grew padding");
inline bool sameFile(const SeenFile& seen, const platform::FileStatus& now) {
  return seen.device == now.device && seen.inode == now.inode && seen.size == now.size && seen.modified() == now.modified;
}

// One planned action on one file: a plain value, copied into the queues.
// A million of them make the plan, so the record is packed: the folder
// chain gives the path, and the name lives in the folder's own store.
struct fileAction {
  // Where the walk found the file: the action insists on that very folder,
  // and the path shown is the folder's path joined with the name.
  FolderRef folder;
  std::int64_t age = 0;  // ns from the modification time to the visit
  // What the walk saw of the file (kind, identity, size, modification time).
  SeenFile seen;
  FolderNameRef nameRef;  // the name in `folder`'s store
  Action action = Action::compress;
  // Set on a deletion space retention added: why, and whether it took the
  // place of the file's compression (made after all when the room is found
  // without the deletion).
  std::optional<RetentionReason> spaceReason;
  bool replacedCompression = false;

  // A record of the file `name` in `folder`, its path shown as `shownPath`
  // (or as the folder's path joined with the name when empty).
  static fileAction make(FolderRef folder, std::string_view name, std::string_view shownPath = {},
                         std::uint16_t rule = 0);
  // Gives the record the file's name (stored in its folder, which must be set).
  void setName(std::string_view name, std::string_view shownPath = {}, std::uint16_t rule = 0);

  // The file's name in its folder (the last element of the path).
  std::string name() const;
  // The rule that decided the file (its position from 1), 0 for the top
  // level; its codec compresses the file. Kept beside the name in the
  // folder's store, so the record stays small.
  std::uint16_t rule() const;
  // The path as shown: the folder's path joined with the name.
  std::string path() const;
  // The same, given the folder's path (folder->path()) built already: a
  // listing of many files in one folder builds that path once.
  std::string pathIn(std::string_view folderPath) const;
  // Bytes, as the walk saw them.
  std::int64_t size() const { return static_cast<std::int64_t>(seen.size); }
};
// A plan record takes its own size and nothing more in the plan's blocks:
// 72 bytes hold the folder (one pointer), the age, the status seen, the
// name's place and the action with its space retention marks.
static_assert(sizeof(FolderRef) == sizeof(void*), "a folder reference grew beyond one pointer");
static_assert(sizeof(fileAction) <= 72, "a plan record grew");

// Blocks: a plan of a million files grows without the moment of twice its
// size that a vector's reallocation costs, and its records never move, so
// the workers' queue holds pointers to them.
using ActionPlan = StableBlocks<fileAction>;

enum class OverlapPolicy { compressWins, deleteWins, skip, compressThenDelete };
// Any value but the three others (the empty text included) is compress_wins.
OverlapPolicy parseOverlapPolicy(std::string_view normalized);

struct ScanSettings {
  std::vector<std::string> compressTypes;
  std::vector<std::string> deleteTypes;
  OverlapPolicy policy = OverlapPolicy::compressWins;
  std::int64_t compressThreshold = 0;  // ns
  std::int64_t deleteThreshold = 0;    // ns
  std::int64_t grace = 0;              // ns, compress_then_delete only
  bool overlapListEmpty = true;        // whether overlapExts is empty
  // Keep the files space retention may delete (ScanResult::deletable); off
  // unless a space target is set, so a plain run keeps no file left alone.
  bool keepDeletable = false;
  // Keep every folder walked below the top (ScanResult::folders), for the
  // removal of empty folders; off unless asked, so a plain walk keeps none.
  bool keepFolders = false;
  // On a volume other hosts may write, a file due for compression or
  // deletion that changed less than this long ago (ns) is left for a later
  // run: a writer there cannot be seen from here. 0 leaves it to the local
  // checks.
  std::int64_t networkQuiet = 0;
  // Tell the observer of each file so left (verbose and test runs).
  bool explainQuiet = false;
  // In each folder, the newest this many files of delete type are kept
  // from every deletion (ScanResult::newest); 0 keeps none back.
  std::int64_t keepNewest = 0;
  // Threads that read folders ahead of the walk (open, list, status of each
  // name); the plan and everything told are the same with any number. One
  // reads them in the walk itself and starts no thread, but for a logs
  // directory on a network volume, whose reads wait on round trips.
  unsigned readThreads = 1;
  // Age a file from the date its name carries, when it carries one.
  bool ageFromName = false;
  // The configuration's rules, null without any: the first whose pattern
  // matches a file decides it with ruleSettings[position - 1], made once
  // per rule; a file none matches is decided by the settings above.
  std::shared_ptr<const RuleSet> rules = nullptr;
  std::vector<ScanSettings> ruleSettings = {};
};

enum class Outcome { none, compress, remove, skip };
// The decision for one file name (its last path element) of a given age.
Outcome decide(std::string_view baseName, std::int64_t age, const ScanSettings& settings);

// The settings that decide the file at `relativePath` below the logs
// directory and the rule they come from (0: the top level's).
struct Deciding {
  const ScanSettings& settings;
  std::uint16_t rule = 0;
};
Deciding decidingSettings(std::string_view relativePath, const ScanSettings& settings);

// The file's age in ns at `now` (ns since the epoch): from the end of the
// period its name's date gives when `fromName` and the name carries one
// (never below 0), else from its modification time.
std::int64_t fileAge(std::string_view baseName, std::int64_t modified, std::int64_t now, bool fromName);

// A hidden temporary file of a compressed copy whose process is gone (a
// killed run's), found by the walk.
struct StaleTemporary {
  std::string path;
  std::int64_t ownerPid = 0;
  FolderRef folder;
  platform::FileStatus seen;
};

// A file a killed run was removing, found under its private name
// (".<name>.<pid>.<hex>.deleting") of a process that is gone. The walk
// neither renames nor plans it: the put-back action settles it.
struct AsideFile {
  std::string path;  // the private name's path, as shown
  std::int64_t ownerPid = 0;
  FolderRef folder;
  platform::FileStatus seen;
};

// A folder below the top as the walk listed it.
struct ScannedFolder {
  FolderRef folder;
  std::int64_t age = 0;      // ns from its modification time to the visit
  std::size_t entries = 0;   // names listed in it
  bool listed = false;       // listed whole (a listing error leaves it false)
};

struct ScanResult {
  ActionPlan plan;
  // Places that could not be read: a directory not opened or not listed,
  // an entry whose metadata could not be read.
  std::int64_t unreadablePlaces = 0;
  std::vector<StaleTemporary> staleTemporaries;
  // Files a killed run was removing, in walk order; their bytes count in
  // the totals, and each is judged only once it is back under its name.
  std::vector<AsideFile> aside;
  // Files skipped under the skip policy, and their bytes.
  std::int64_t skippedCount = 0;
  std::int64_t skippedBytes = 0;
  // Due files left for a later run on a network volume (networkQuiet), and
  // their bytes.
  std::int64_t quietCount = 0;
  std::int64_t quietBytes = 0;
  // Bytes of every regular file and link the walk saw.
  std::int64_t totalBytes = 0;
  // What they take on the volume (blocks allocated), a file with several
  // names once.
  std::int64_t allocatedBytes = 0;
  // With keepDeletable: the files of delete type not planned for deletion
  // (left alone or planned for compression), as deletions in walk order.
  ActionPlan deletable;
  // With keepFolders: the folders below the top, each before the folders
  // inside it (walk order).
  std::vector<ScannedFolder> folders;
  // With keepNewest: the newest files of delete type in each folder.
  NewestInFolders newest;
  // With rules: the files each rule decided ([position - 1]), planned or not.
  std::vector<std::int64_t> ruleMatches = {};
};

// What the walk meets besides the plan, told as it goes: a place that
// could not be read, a file skipped under the skip policy, a file left
// alone. The walk itself prints nothing.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void unreadable(std::string_view what, const std::string& path, const Error& error) = 0;
  virtual void skipped(const std::string& path, std::int64_t age, std::int64_t size) = 0;
  virtual void leftAlone() = 0;
  // A file due for compression left alone: its length is mostly holes, so
  // its copy would cost far more than the data it holds.
  virtual void mostlyHoles(const std::string& path, std::uint64_t length, std::uint64_t data) {
    static_cast<void>(path);
    static_cast<void>(length);
    static_cast<void>(data);
  }
  // A due file left for a later run because it changed within the quiet
  // period of a network volume (told only with explainQuiet).
  virtual void leftQuiet(const std::string& path, std::int64_t age, std::int64_t size) {
    static_cast<void>(path);
    static_cast<void>(age);
    static_cast<void>(size);
  }
};

// Walks the directory and returns the plan in walk order. A link at the
// top is followed (the administrator named it); no link below it ever is.
// Only regular files and links are planned. Every look at the tree goes
// through `fs`, and none changes it.
ScanResult walkTree(const std::string& logsDir, const ScanSettings& settings, ScanObserver& observer,
                    platform::FileSystem& fs);

// A regular file or link met: its path, its folder and its status.
struct FoundFile {
  const std::string& path;
  const FolderRef& folder;
  const platform::FileStatus& seen;
  // On a network volume a due file changed within the quiet period is left.
  bool onNetworkVolume = false;
  // The time of the visit (ns since the epoch); the clock is read when unset.
  std::optional<std::int64_t> now = std::nullopt;
};

// Judges one file as the walk judges each file it meets: it is planned,
// kept as deletable for space retention, skipped or left alone, and
// `observer` is told. Its bytes are not counted again: the walk counted
// them already.
void judgeFile(const FoundFile& file, const ScanSettings& settings, ScanObserver& observer, platform::FileSystem& fs,
               ScanResult& result);

}  // namespace tez::plan
