// Reading directories and entry metadata without following links. A
// directory is opened once; its entries are examined relative to it, so a
// walk does no repeated path resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tez::platform {

enum class EntryKind { regular, directory, symlink, other };

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::int64_t size = 0;            // bytes (a link's own size for a link)
  // Modification time, ns since the epoch, held at the int64 limits for a
  // time before 1678 or after 2262 instead of wrapping.
  std::int64_t modifiedNs = 0;
  FileTime modified;  // the same, exact
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Metadata of the path itself (a link is not followed).
Result<EntryInfo> statNoFollow(const std::string& path);
// Metadata of what the path names, links followed.
Result<EntryInfo> statFollowingLinks(const std::string& path);

// One open directory: its names are read and its entries examined
// relative to it, so a folder renamed or swapped for a link elsewhere in
// the tree cannot redirect them. Errors name the directory by `path`, the
// text it is shown by.
class Directory {
 public:
  // Opens a directory for reading; fails for a link, a non-directory or a
  // directory that cannot be opened.
  static Result<Directory> open(const std::string& path);
  // The same, following links on the way (the top of a walk).
  static Result<Directory> openFollowingLinks(const std::string& path);
  // The entry `name` of this directory, never through a link.
  Result<Directory> openChild(const std::string& name, std::string childPath) const;
  // A directory already open.
  static Directory fromHandle(SharedDirectory handle, std::string path) {
    return Directory(std::move(handle), std::move(path));
  }
  // This directory's parent ("..").
  Result<Directory> openParent(std::string parentPath) const;

  struct Listing {
    std::vector<std::string> names;  // without "." and ".."; unsorted
    std::optional<Error> error;      // set when reading stopped early
  };
  // Reads every name; a read error keeps the names read before it.
  Listing readNames();
  // Metadata of one entry of this directory (a link is not followed).
  Result<EntryInfo> statEntry(const std::string& name) const;
  // Metadata of the directory itself.
  Result<EntryInfo> info() const;

  const SharedDirectory& handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  Directory(SharedDirectory handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
  SharedDirectory handle_;
  std::string path_;
};

}  // namespace tez::platform
