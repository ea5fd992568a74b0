// SPDX-License-Identifier: Apache-2.0
// The file steps of the application log's start-up: its folders, the PID
// file, the write check's unique names. The log's folder may be writable by
// others: nothing here follows a link at a name it writes, or waits on a
// FIFO someone put there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "compress/registry.h"
#include "platform/files.h"

namespace tez::applog {

// The mode of the log file the writer opens.
inline constexpr std::uint32_t kLogFileMode = 0640;

// Creates the directory and every missing parent with the mode (0755 for
// the log's folders); an existing directory is success.
Status makeDirectories(const std::string& dir, std::uint32_t mode, platform::FileSystem& fs);
// Gives `path` a new file holding the bytes (the PID file): they are written
// to a new hidden file beside it, which is then renamed over the name, so
// nothing is ever written through what the name held. A link, FIFO, socket
// or folder at the name is refused as in openAppend and left as it is.
Status replaceWithNewFile(const std::string& path, std::string_view bytes, std::uint32_t mode,
                          platform::FileSystem& fs);

// A file this process has just created, open for writing.
struct CreatedFile {
  int fd = -1;
  std::string path;
};
// Creates the file exclusively (EEXIST when the name is taken, by anything,
// a dangling link included), never through a link; "<path>: <cause>".
Result<int> createExclusive(const std::string& path, std::uint32_t mode, platform::FileSystem& fs);
// Creates "<stem>.<pid>.<random>" exclusively, taking another random part
// while a name is taken.
Result<CreatedFile> createUnique(const std::string& stem, std::uint32_t mode, platform::FileSystem& fs);
// Removes `path` only while it still names the file open as `fd`, so a file
// put in its place meanwhile is kept. Best effort: failures are ignored.
void removeIfStillOurs(const std::string& path, int fd, platform::FileSystem& fs);

}  // namespace tez::applog
