// Reading directories and entry metadata without following links. A
// directory is opened once; its entries are examined relative to it, so a
// walk does no repeated path resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tez::platform {

enum class EntryKind { regular, directory, symlink, other };

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::int64_t size = 0;            // bytes (a link's own size for a link)
  std::int64_t modifiedNs = 0;      // modification time, ns since the epoch
};

// Metadata of the path itself (a link is not followed).
Result<EntryInfo> statNoFollow(const std::string& path);

class Directory {
 public:
  // Opens a directory for reading; fails for a link, a non-directory or a
  // directory that cannot be opened.
  static Result<Directory> open(const std::string& path);
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  struct Listing {
    std::vector<std::string> names;  // without "." and ".."; unsorted
    std::optional<Error> error;      // set when reading stopped early
  };
  // Reads every name; a read error keeps the names read before it.
  Listing readNames();
  // Metadata of one entry of this directory (a link is not followed).
  Result<EntryInfo> statEntry(const std::string& name) const;

 private:
  Directory(void* stream, std::string path) : stream_(stream), path_(std::move(path)) {}
  void* stream_ = nullptr;  // DIR*
  std::string path_;
};

}  // namespace tez::platform
