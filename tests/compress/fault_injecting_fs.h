// SPDX-License-Identifier: Apache-2.0
// A FileSystem for tests that passes every call to the real one unless a
// fault is armed: a chosen call fails with a chosen errno, or a hook runs
// after a read (to change the source while it is being compressed).
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/forwarding_file_system.h"

namespace tez::testing {

class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  // A fault that fires on the calls numbered from `fromCall` (1-based) for
  // `times` calls, with `error`. Disarmed when error is 0; `calls` counts
  // every call, armed or not. One thread at a time.
  struct Fault {
    int error = 0;
    int fromCall = 1;
    int times = 1 << 30;
    int calls = 0;
    bool fires() {
      ++calls;
      return error != 0 && calls >= fromCall && calls < fromCall + times;
    }
  };

  Fault failRead, failWrite, failSync, failCreate, failPublish, failRename, failUnlink, failChmod, failWaitForWriteback,
      failSyncFileSystem, failSyncDirectory;
  // The write order the file system claims; the machine's when unset.
  std::optional<platform::DurabilityOrder> order;
  // Every fault disarmed and its count back to zero.
  void disarmAll() {
    for (Fault* fault : {&failRead, &failWrite, &failSync, &failCreate, &failPublish, &failRename, &failUnlink,
                         &failChmod, &failWaitForWriteback, &failSyncFileSystem, &failSyncDirectory,
                         &failReadAccess}) {
      *fault = Fault{};
    }
    failAccessPiece.clear();
    afterRead = nullptr;
  }
  // Runs after the given read call (1-based) has returned its bytes.
  std::function<void()> afterRead;
  int afterReadCall = 1;
  // A change made from inside a read would wait for the lease this very
  // thread holds on the file: with one armed the file system offers no
  // leases (as NFS), and the change is found by the file's size and time.
  platform::WriterCheck holdAgainstWriters(int fd) override {
    return afterRead ? platform::WriterCheck::unknown : real().holdAgainstWriters(fd);
  }
  // Such a volume's table of writers is whole and lists no other program:
  // the change is the test's own, not another writer's.
  platform::WriterTable filesOpenForWriting() override {
    return afterRead ? platform::WriterTable{} : real().filesOpenForWriting();
  }
  // Waits between removal tries return at once; each is recorded.
  void sleepFor(std::chrono::milliseconds wait) override { waits.push_back(wait); }
  std::vector<std::chrono::milliseconds> waits;

  platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    if (failRead.fires()) return std::unexpected(failRead.error);
    auto got = real().read(fd, buffer, size);
    if (afterRead && failRead.calls == afterReadCall) afterRead();
    return got;
  }
  platform::SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    if (failWrite.fires()) return std::unexpected(failWrite.error);
    return real().writeAll(fd, data, size);
  }
  platform::SysStatus waitForWriteback(int fd) override {
    if (failWaitForWriteback.fires()) return std::unexpected(failWaitForWriteback.error);
    return real().waitForWriteback(fd);
  }
  platform::SysStatus syncFileSystem(int fd) override {
    if (failSyncFileSystem.fires()) return std::unexpected(failSyncFileSystem.error);
    return real().syncFileSystem(fd);
  }
  platform::DurabilityOrder durabilityOrder(int fd) override { return order ? *order : real().durabilityOrder(fd); }
  platform::SysStatus syncDirectory(const platform::DirectoryHandle& folder) override {
    if (failSyncDirectory.fires()) return std::unexpected(failSyncDirectory.error);
    return real().syncDirectory(folder);
  }
  platform::SysStatus sync(int fd) override {
    if (failSync.fires()) return std::unexpected(failSync.error);
    return real().sync(fd);
  }
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override {
    if (failCreate.fires()) return std::unexpected(failCreate.error);
    return real().createExclusive(at, permissions);
  }
  platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
    if (failPublish.fires()) return std::unexpected(failPublish.error);
    return real().publishNoReplace(from, to);
  }
  platform::SysStatus rename(const platform::Place& from, const platform::Place& to) override {
    if (failRename.fires()) return std::unexpected(failRename.error);
    return real().rename(from, to);
  }
  platform::SysStatus unlink(const platform::Place& at) override {
    if (failUnlink.fires()) return std::unexpected(failUnlink.error);
    return real().unlink(at);
  }
  platform::SysStatus chmod(const platform::Place& at, std::uint32_t permissions) override {
    if (failChmod.fires()) return std::unexpected(failChmod.error);
    return real().chmod(at, permissions);
  }

  // Reading a file's access fails with failReadAccess; giving a copy its
  // access fails at the piece named failAccessPiece (with failAccessError),
  // the pieces before it set by the machine.
  Fault failReadAccess;
  std::string failAccessPiece;
  int failAccessError = EPERM;
  platform::SysResult<FileAccess> readAccess(int fd) override {
    if (failReadAccess.fires()) return std::unexpected(failReadAccess.error);
    return real().readAccess(fd);
  }
  std::expected<void, AccessFailure> applyAccess(int fd, const FileAccess& access) override {
    FileAccess before;
    for (const AccessPiece& piece : access) {
      if (piece.name == failAccessPiece) {
        if (auto set = real().applyAccess(fd, before); !set) return set;
        return std::unexpected(AccessFailure{.name = piece.name, .error = failAccessError});
      }
      before.push_back(piece);
    }
    return real().applyAccess(fd, access);
  }
};

}  // namespace tez::testing
