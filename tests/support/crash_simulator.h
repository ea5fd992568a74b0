// SPDX-License-Identifier: Apache-2.0
// A FileSystem that records every call that changes the disk under one
// folder, and every sync with what it makes durable, and from that record
// builds the trees a power cut after any recorded call could leave behind.
// Two models of what survives a cut:
// - strictPosix: a file's data and attributes survive only once the file
//   (or its file system) was synced; a name's creation, rename or removal
//   only once its folder (or the file system) was synced. Of the calls not
//   yet made durable, none, each one alone, all, all names without the
//   data and all data without the names survive.
// - journalOrdered: changes of names and attributes survive as a prefix,
//   in order, at least up to the last sync (each sync commits the journal);
//   a file's data survives once synced, once waited for and followed by a
//   commit, or when a later change of that file's own name or attributes
//   survives.
// Calls pass to the machine's file system, except the syncs, which are
// only recorded: what they make durable is the model's to say, and the
// disk's own flushes would only cost time. The calls that change the disk
// are made one at a time, so the record holds the order the disk saw.
// Linux only (a folder's path is read from /proc/self/fd).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/forwarding_file_system.h"

namespace tez::testing {

enum class PowerCutModel { strictPosix, journalOrdered };

// One recorded call.
struct DiskEvent {
  enum class Kind {
    create,            // a new file under `path`
    write,             // `bytes` appended to the file
    truncate,          // the file cut to nothing
    attributes,        // the file's permission bits and times set
    rename,            // `path` moved to `target`
    unlink,            // the name `path` removed
    makeDirectory,     // the folder `path` made
    removeDirectory,   // the folder `path` removed
    syncFile,          // the file's data and attributes made durable
    waitForWriteback,  // the file's data written out, not yet committed
    syncDirectory,     // the names in the folder `path` made durable
    syncFileSystem,    // everything made durable
  };
  Kind kind = Kind::create;
  std::string path = {};    // relative to the root; "" is the root itself
  std::string target = {};  // a rename's new name
  int file = -1;            // the file acted on, an index into the files
  std::string bytes = {};   // a write's bytes
  std::optional<std::uint32_t> permissions = {};
  std::optional<platform::FileTime> modified = {};

  bool changesNames() const;
  bool changesData() const;
  bool isSync() const;
  std::string describe() const;
};

// A tree as a power cut left it: names (relative to the root) and the
// files they hold.
struct DiskImage {
  struct File {
    std::vector<int> writes;  // recorded write events, in order, after `initial`
    bool keepsInitial = true;  // false once truncated
    std::uint32_t permissions = 0644;
    std::optional<platform::FileTime> modified;
  };
  std::map<std::string, int> names;
  std::vector<std::string> folders;  // below the root, parents first
  std::vector<File> files;
};

struct CrashState {
  std::size_t cut = 0;  // recorded calls made before the cut
  std::string variant;  // which of the calls not yet durable survived
  DiskImage image;
};

class CrashRecorder : public ForwardingFileSystem {
 public:
  // Takes the tree under `root` as it is now as the initial, durable state.
  // The order the file system claims is `claimed`.
  CrashRecorder(const std::filesystem::path& root, platform::DurabilityOrder claimed);

  const std::vector<DiskEvent>& events() const { return events_; }
  // Calls that changed something outside the root, described.
  const std::vector<std::string>& outside() const { return outside_; }

  // Every distinct tree a power cut after each recorded call could leave
  // under the model.
  std::vector<CrashState> crashStates(PowerCutModel model) const;
  // Lays the image out under `root` (which must be empty). Each name of a
  // temporary file of this process is given a process id that no process
  // has, as a killed run's would be found.
  void materialize(const DiskImage& image, const std::filesystem::path& root) const;

  platform::SysResult<int> openRegularForRead(const platform::Place& at) override;
  platform::SysStatus writeAll(int fd, const void* data, std::size_t size) override;
  platform::SysStatus sync(int fd) override;
  platform::SysStatus waitForWriteback(int fd) override;
  platform::SysStatus syncFileSystem(int fd) override;
  platform::SysStatus syncDirectory(const platform::DirectoryHandle& folder) override;
  platform::DurabilityOrder durabilityOrder(int) override { return claimed_; }
  platform::SysStatus close(int fd) override;
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override;
  platform::SysStatus setPermissions(int fd, std::uint32_t permissions) override;
  platform::SysStatus setOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  platform::SysStatus setTimes(int fd, platform::FileTime accessed, platform::FileTime modified) override;
  platform::SysStatus truncate(int fd) override;
  platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override;
  platform::SysStatus rename(const platform::Place& from, const platform::Place& to) override;
  platform::SysStatus unlink(const platform::Place& at) override;
  std::vector<platform::SysStatus> unlinkAll(std::span<const platform::Place> places,
                                             const RemovalCheck& mayRemove) override;
  platform::SysStatus chmod(const platform::Place& at, std::uint32_t permissions) override;
  platform::SysStatus makeDirectory(const platform::Place& at, std::uint32_t permissions) override;
  platform::SysStatus removeDirectory(const platform::Place& at) override;
  platform::SysResult<int> openForAppend(const platform::Place& at, std::uint32_t permissions) override;
  void sleepFor(std::chrono::milliseconds) override {}

 private:
  // The place as a path relative to the root, or nothing outside it.
  std::optional<std::string> relative(const platform::Place& at) const;
  std::optional<std::string> relativeFolder(int folderFd) const;
  void record(DiskEvent event);
  void outsideCall(const std::string& what, const platform::Place& at);
  // Records a folder made or removed, once it was.
  platform::SysStatus recordFolder(DiskEvent::Kind kind, const platform::Place& at, platform::SysStatus done);
  // The tree after the chosen events, in order.
  DiskImage replay(const std::vector<bool>& kept) const;
  std::vector<CrashState> strictStates() const;
  std::vector<CrashState> journalStates() const;

  std::filesystem::path root_;
  platform::DurabilityOrder claimed_;
  std::mutex mutex_;  // held over each changing call and its record
  std::vector<DiskEvent> events_;
  std::vector<std::string> outside_;
  // The live tree, as the recorded calls left it.
  std::map<std::string, int> names_;
  std::map<int, int> openFiles_;  // descriptor -> file
  // The initial tree.
  DiskImage initial_;
  std::vector<std::string> initialContents_;  // per file of the initial tree
  int fileCount_ = 0;
};

}  // namespace tez::testing
