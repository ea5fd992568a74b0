// Reading directories and entry metadata without following links. A
// directory is opened once; its entries are examined relative to it, so a
// walk does no repeated path resolution, and a folder renamed or swapped
// for a link elsewhere in the tree cannot redirect it. Failures are the
// system's error numbers; callers name the path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tez::platform {

// One open directory, shown by `path` (the text callers name it by).
class Directory {
 public:
  // Opens a directory for reading; fails for a link, a non-directory or a
  // directory that cannot be opened.
  static SysResult<Directory> open(const std::string& path);
  // The same, following links on the way (the top of a walk).
  static SysResult<Directory> openFollowingLinks(const std::string& path);
  // A directory already open.
  static Directory fromHandle(SharedDirectory handle, std::string path) {
    return Directory(std::move(handle), std::move(path));
  }
  // The entry `name` of this directory, never through a link.
  SysResult<Directory> openChild(const std::string& name, std::string childPath) const;
  // This directory's parent ("..").
  SysResult<Directory> openParent(std::string parentPath) const;

  struct Listing {
    std::vector<std::string> names;  // without "." and ".."; unsorted
    std::optional<int> error;        // set when reading stopped early
  };
  // Reads every name; a read error keeps the names read before it.
  Listing readNames();
  // Metadata of one entry of this directory (a link is not followed).
  SysResult<FileStatus> statEntry(const std::string& name) const;
  // Metadata of the directory itself.
  SysResult<FileStatus> info() const;

  const SharedDirectory& handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  Directory(SharedDirectory handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
  SharedDirectory handle_;
  std::string path_;
};

}  // namespace tez::platform
