// The file operations of the application log (writer, rotation, cleanup) as
// replaceable callables whose defaults are the machine's own, so tests can
// fail one of them (a rename, the new log's open, a listing) without
// relying on permissions. Plus the few direct file steps of start-up.
// The log's folder may be writable by others: nothing here follows a link
// at a name it writes, or waits on a FIFO someone put there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "compress/registry.h"
#include "platform/directory.h"
#include "platform/files.h"

namespace tez::applog {

// The mode of the log file the writer opens.
inline constexpr std::uint32_t kLogFileMode = 0640;

struct LogFileOps {
  // Write only, create when missing, append, close-on-exec, with the mode.
  // Only a regular file is opened: a link, FIFO, socket, device or folder at
  // the path is refused ("<path>: is a symbolic link, not a regular file",
  // "<path>: not a regular file"); every error names the path.
  std::function<Result<int>(const std::string& path, std::uint32_t mode)> openAppend;
  // All bytes; an empty text still makes one zero-byte write call.
  std::function<platform::SysStatus(int fd, std::string_view bytes)> write;
  std::function<platform::SysResult<std::uint64_t>(int fd)> size;
  std::function<platform::SysStatus(int fd)> sync;
  std::function<platform::SysStatus(int fd)> close;
  // Gives `from` the name `to` only when nothing exists there (EEXIST).
  std::function<platform::SysStatus(const std::string& from, const std::string& to)> renameNoReplace;
  // The names in a directory (no "." and ".."); any read error fails.
  std::function<Result<std::vector<std::string>>(const std::string& dir)> listNames;
  // Status of the name itself (a link is not followed).
  std::function<Result<platform::FileStatus>(const std::string& path)> statNoFollow;
  // Deletion with retries (removeFileRobust by default).
  std::function<Status(const std::string& path)> remove;
  std::function<compress::CompressOutcome(const std::string& path, std::string_view method, std::int64_t level)>
      compress;
};

// The real operations; every call is thread-safe.
const LogFileOps& realLogFileOps();

// Creates the directory and every missing parent with the mode (0755 for
// the log's folders); an existing directory is success.
Status makeDirectories(const std::string& dir, std::uint32_t mode);
// Gives `path` a new file holding the bytes (the PID file): they are written
// to a new hidden file beside it, which is then renamed over the name, so
// nothing is ever written through what the name held. A link, FIFO, socket
// or folder at the name is refused as in openAppend and left as it is.
Status replaceWithNewFile(const std::string& path, std::string_view bytes, std::uint32_t mode);

// A file this process has just created, open for writing.
struct CreatedFile {
  int fd = -1;
  std::string path;
};
// Creates the file exclusively (EEXIST when the name is taken, by anything,
// a dangling link included), never through a link; "<path>: <cause>".
Result<int> createExclusive(const std::string& path, std::uint32_t mode);
// Creates "<stem>.<pid>.<random>" exclusively, taking another random part
// while a name is taken.
Result<CreatedFile> createUnique(const std::string& stem, std::uint32_t mode);
// Removes `path` only while it still names the file open as `fd`, so a file
// put in its place meanwhile is kept. Best effort: failures are ignored.
void removeIfStillOurs(const std::string& path, int fd);
// Closes a descriptor, reporting the close error (a lost delayed write).
platform::SysStatus closeReporting(int fd);

}  // namespace tez::applog
