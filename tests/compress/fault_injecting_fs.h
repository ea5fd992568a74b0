// A FileSystem for tests that passes every call to the real one unless a
// fault is armed: a chosen call fails with a chosen errno, or a hook runs
// after a read (to change the source while it is being compressed).
#pragma once

#include <cerrno>
#include <functional>
#include <string>

#include "platform/files.h"

namespace tez::testing {

class FaultInjectingFileSystem final : public platform::FileSystem {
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

  Fault failRead, failWrite, failSync, failCreate, failPublish, failRename, failUnlink, failChmod;
  // Runs after the given read call (1-based) has returned its bytes.
  std::function<void()> afterRead;
  int afterReadCall = 1;

  platform::SysResult<int> openRegularForRead(const platform::Place& at) override {
    return real().openRegularForRead(at);
  }
  platform::SysResult<platform::SharedDirectory> openDirectory(const platform::Place& at) override {
    return real().openDirectory(at);
  }
  platform::SysResult<platform::FileStatus> fstat(int fd) override { return real().fstat(fd); }
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override { return real().lstat(at); }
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
  platform::SysStatus sync(int fd) override {
    if (failSync.fires()) return std::unexpected(failSync.error);
    return real().sync(fd);
  }
  void startWriteback(int fd) override { real().startWriteback(fd); }
  void close(int fd) override { real().close(fd); }
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override {
    if (failCreate.fires()) return std::unexpected(failCreate.error);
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

 private:
  static platform::FileSystem& real() { return platform::realFileSystem(); }
};

}  // namespace tez::testing
