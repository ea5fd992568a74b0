// SPDX-License-Identifier: Apache-2.0
// A FileSystem that passes every call to the machine's own. Test doubles
// derive from it and override only the calls they fail, slow down or hook.
#pragma once

#include <functional>
#include <vector>

#include "platform/files.h"

namespace tez::testing {

// Gives tests a file system that acts like the machine's but can be bent at single calls. The base
// keeps no state and hands its calls to the object from platform::realFileSystem().
// NoWaitFileSystem turns waits into records, while HookedFileSystem asks a std::function first and
// goes to the machine when that function is empty. The machine's file system is a separate object,
// so calls it makes on itself do not come back to a double's overrides. Hooks are read without a
// lock, so a test sets them before other threads use the object.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  // On success this yields a descriptor of the machine's own, which the calls taking an fd pass
  // back unchanged.
  platform::SysResult<int> openRegularForRead(const platform::Place& at) override {
    return real().openRegularForRead(at);
  }
  platform::SysResult<platform::SharedDirectory> openDirectory(const platform::Place& at) override {
    return real().openDirectory(at);
  }
  platform::SysResult<platform::FileStatus> fstat(int fd) override { return real().fstat(fd); }
  platform::VolumeReach volumeReach(int fd) override { return real().volumeReach(fd); }
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override { return real().lstat(at); }
  platform::SysResult<std::string> readLink(const platform::Place& at) override { return real().readLink(at); }
  platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    return real().read(fd, buffer, size);
  }
  platform::SysResult<DataRun> nextData(int fd, std::uint64_t from) override { return real().nextData(fd, from); }
  platform::SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    return real().writeAll(fd, data, size);
  }
  // Separate from syncDirectory and syncFileSystem: a double that fails only this one still lets
  // those two reach the machine.
  platform::SysStatus sync(int fd) override { return real().sync(fd); }
  // Nothing is returned, so a double cannot report a failure here and has to do so from a call
  // with a status, such as waitForWriteback.
  void startWriteback(int fd) override { real().startWriteback(fd); }
  platform::SysStatus waitForWriteback(int fd) override { return real().waitForWriteback(fd); }
  platform::SysStatus syncFileSystem(int fd) override { return real().syncFileSystem(fd); }
  platform::DurabilityOrder durabilityOrder(int fd) override { return real().durabilityOrder(fd); }
  platform::WriterCheck holdAgainstWriters(int fd) override { return real().holdAgainstWriters(fd); }
  bool writerArrived(int fd) override { return real().writerArrived(fd); }
  platform::WriterTable filesOpenForWriting() override { return real().filesOpenForWriting(); }
  platform::SysResult<platform::RemovalProtection> removalProtection(int fd) override {
    return real().removalProtection(fd);
  }
  platform::SysStatus syncDirectory(const platform::DirectoryHandle& folder) override {
    return real().syncDirectory(folder);
  }
  platform::SysStatus close(int fd) override { return real().close(fd); }
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override {
    return real().createExclusive(at, permissions);
  }
  platform::SysStatus setPermissions(int fd, std::uint32_t permissions) override {
    return real().setPermissions(fd, permissions);
  }
  platform::SysStatus setOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return real().setOwner(fd, owner, group);
  }
  platform::SysStatus setTimes(int fd, platform::FileTime accessed, platform::FileTime modified) override {
    return real().setTimes(fd, accessed, modified);
  }
  platform::SysStatus truncate(int fd) override { return real().truncate(fd); }
  platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
    return real().publishNoReplace(from, to);
  }
  platform::SysStatus rename(const platform::Place& from, const platform::Place& to) override {
    return real().rename(from, to);
  }
  platform::SysStatus unlink(const platform::Place& at) override { return real().unlink(at); }
  platform::SysStatus chmod(const platform::Place& at, std::uint32_t permissions) override {
    return real().chmod(at, permissions);
  }
  // Takes a path string instead of a Place and is forwarded on its own, so an override of
  // openRegularForRead does not see files opened this way.
  platform::SysResult<int> openRegularFollowingLinks(const std::string& path) override {
    return real().openRegularFollowingLinks(path);
  }
  platform::SysResult<platform::FileStatus> statFollowingLinks(const std::string& path) override {
    return real().statFollowingLinks(path);
  }
  platform::SysResult<platform::SharedDirectory> openDirectoryFollowingLinks(const std::string& path) override {
    return real().openDirectoryFollowingLinks(path);
  }
  platform::NameListing listNames(const platform::SharedDirectory& directory) override {
    return real().listNames(directory);
  }
  platform::SysStatus makeDirectory(const platform::Place& at, std::uint32_t permissions) override {
    return real().makeDirectory(at, permissions);
  }
  platform::SysStatus removeDirectory(const platform::Place& at) override { return real().removeDirectory(at); }
  platform::SysResult<int> openForAppend(const platform::Place& at, std::uint32_t permissions) override {
    return real().openForAppend(at, permissions);
  }
  // The machine's clock, also in the derived classes here: a wait they skip does not move this
  // time forward.
  platform::FileTime now() override { return real().now(); }
  void sleepFor(std::chrono::milliseconds wait) override { real().sleepFor(wait); }
  platform::SysResult<FileAccess> readAccess(int fd) override { return real().readAccess(fd); }
  std::expected<void, AccessFailure> applyAccess(int fd, const FileAccess& access) override {
    return real().applyAccess(fd, access);
  }
  platform::SysResult<std::string> absolutePath(const std::string& path) override { return real().absolutePath(path); }
  platform::SysResult<std::string> resolvedPath(const std::string& path) override { return real().resolvedPath(path); }
  platform::SysResult<platform::SpaceFigures> volumeSpace(const std::string& path) override {
    return real().volumeSpace(path);
  }
  platform::SysResult<std::string> readMountTable(const std::string& path) override {
    return real().readMountTable(path);
  }

 protected:
  // Asked for anew at each call, so a double stores no reference and needs no constructor
  // arguments. Overrides that call real() skip the derived class, which keeps a hook's fallback
  // from calling itself.
  static platform::FileSystem& real() { return platform::realFileSystem(); }
};

// The machine's file system, except that waits return at once and are
// recorded.
class NoWaitFileSystem : public ForwardingFileSystem {
 public:
  // Returns without sleeping while now() keeps real time, so code that waits 50 ms at a time until
  // a deadline comes round far more often and adds an entry each time.
  void sleepFor(std::chrono::milliseconds wait) override { waits.push_back(wait); }
  // The requested lengths in call order, never cleared here. There is no lock, so a test reads
  // them once the threads that wait are done.
  std::vector<std::chrono::milliseconds> waits;
};

// The machine's file system with some calls replaced by the test's own
// functions; a call whose function is empty goes to the machine. A
// replacement reaches the machine through platform::realFileSystem().
class HookedFileSystem final : public ForwardingFileSystem {
 public:
  std::function<platform::SysStatus(int fd, const void* data, std::size_t size)> onWriteAll;
  // Sees descriptors only and is asked for all of them; a hook meant for one file has to recognise
  // its number, for instance by noting what onCreateExclusive returned. Numbers are used again
  // after a close.
  std::function<platform::SysResult<platform::FileStatus>(int fd)> onFstat;
  std::function<platform::SysResult<platform::FileStatus>(int fd)> onFreshStatus;
  std::function<platform::VolumeReach(int fd)> onVolumeReach;
  std::function<platform::SysStatus(int fd)> onSync;
  // Replaces the close itself: a hook that only returns an error leaves the descriptor open, and
  // openHandleCount() still counts it.
  std::function<platform::SysStatus(int fd)> onClose;
  // Independent of onRename: a test that wants both ways of moving a file to fail sets both.
  std::function<platform::SysStatus(const platform::Place& from, const platform::Place& to)> onPublishNoReplace;
  std::function<platform::SysResult<int>(const platform::Place& at, std::uint32_t permissions)> onOpenForAppend;
  std::function<platform::SysStatus(const platform::Place& at)> onUnlink;
  // A successful result must hold a descriptor that is really open, because later calls without a
  // hook hand it to the machine.
  std::function<platform::SysResult<int>(const platform::Place& at, std::uint32_t permissions)> onCreateExclusive;
  std::function<platform::NameListing(const platform::SharedDirectory& directory)> onListNames;
  std::function<platform::SysResult<int>(const platform::Place& at)> onOpenRegularForRead;
  std::function<platform::SysStatus(const platform::Place& from, const platform::Place& to)> onRename;
  // Waits return at once; each is recorded.
  std::vector<std::chrono::milliseconds> waits;

  platform::SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    // The hook stands for the whole write, so bytes reach the file only if it passes them on. To
    // leave a torn file, a hook given 100 bytes can write the first 40 through
    // platform::realFileSystem() and then return kDiskFull as its error.
    return onWriteAll ? onWriteAll(fd, data, size) : real().writeAll(fd, data, size);
  }
  platform::SysResult<platform::FileStatus> fstat(int fd) override { return onFstat ? onFstat(fd) : real().fstat(fd); }
  // Unhooked, the fresh status is the (hooked or real) fstat.
  platform::SysResult<platform::FileStatus> freshStatus(int fd) override {
    // Calls this object's fstat, not real(), so a test that sets only onFstat changes both
    // answers. With onFreshStatus set as well, the two can differ, as when a file changes between
    // two looks at it.
    return onFreshStatus ? onFreshStatus(fd) : fstat(fd);
  }
  platform::VolumeReach volumeReach(int fd) override { return onVolumeReach ? onVolumeReach(fd) : real().volumeReach(fd); }
  platform::SysStatus sync(int fd) override { return onSync ? onSync(fd) : real().sync(fd); }
  platform::SysStatus close(int fd) override { return onClose ? onClose(fd) : real().close(fd); }
  platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
    // The hook decides alone whether the move happens: one that returns an error without calling
    // the machine leaves both places as they were.
    return onPublishNoReplace ? onPublishNoReplace(from, to) : real().publishNoReplace(from, to);
  }
  platform::SysResult<int> openForAppend(const platform::Place& at, std::uint32_t permissions) override {
    return onOpenForAppend ? onOpenForAppend(at, permissions) : real().openForAppend(at, permissions);
  }
  platform::SysStatus unlink(const platform::Place& at) override { return onUnlink ? onUnlink(at) : real().unlink(at); }
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override {
    return onCreateExclusive ? onCreateExclusive(at, permissions) : real().createExclusive(at, permissions);
  }
  platform::NameListing listNames(const platform::SharedDirectory& directory) override {
    // The hook's listing is returned as it is, so it may name entries the folder does not hold;
    // opening one of those still goes to the machine unless that call is hooked too.
    return onListNames ? onListNames(directory) : real().listNames(directory);
  }
  platform::SysResult<int> openRegularForRead(const platform::Place& at) override {
    // Covers opens by Place only; openRegularFollowingLinks has no hook in this class and goes to
    // the machine.
    return onOpenRegularForRead ? onOpenRegularForRead(at) : real().openRegularForRead(at);
  }
  platform::SysStatus rename(const platform::Place& from, const platform::Place& to) override {
    return onRename ? onRename(from, to) : real().rename(from, to);
  }
  // Has no hook to set: waits are always skipped and recorded, even when no function is given.
  void sleepFor(std::chrono::milliseconds wait) override { waits.push_back(wait); }
};

}  // namespace tez::testing
