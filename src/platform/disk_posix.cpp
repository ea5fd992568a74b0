// SPDX-License-Identifier: Apache-2.0
#include "platform/disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tez::platform {

std::expected<SpaceFigures, int> fileSystemSpace(const std::string& path) {
  // A NUL would cut the path short and ask about another directory.
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  struct statvfs figures {};
  int rc = 0;
  do {
    rc = ::statvfs(path.c_str(), &figures);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  // The block counts are in units of f_frsize; f_bsize stands in when that is reported as zero.
  // 1000 blocks of 4096 bytes give 4096000.
  const std::uint64_t fragment = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
  return SpaceFigures{static_cast<std::uint64_t>(figures.f_blocks) * fragment,
                      static_cast<std::uint64_t>(figures.f_bfree) * fragment,
                      static_cast<std::uint64_t>(figures.f_bavail) * fragment};
}

std::expected<std::string, int> readMountTable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Files under /proc report size 0, so read until the end.
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
  }
  ::close(fd);
  return text;
}

namespace {

// The table writes space, tab, newline and backslash as "\ooo".
std::string unescapeOctal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash: "\040" gives (0 << 6) | (4 << 3) | 0
    // = 32, a space. A backslash without them is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
      if (isOctal(field[i + 1]) && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
        out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                        (field[i + 3] - '0')));
        // Skips the digits; the loop's own increment passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    // Without a further space find gives npos, which min cuts to the line's end.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

// mountinfo: "id parent major:minor root mountpoint options [optional...] - type source superoptions";
// /proc/mounts: "source mountpoint type options dump pass".
std::optional<MountEntry> parseMountLine(std::string_view line) {
  const auto fields = splitFields(line);
  // The optional fields vary in number, so the "-" is searched for, from index 6 on, past the six
  // fixed fields. In "36 25 8:1 / /home rw - ext4 /dev/sda1 rw" it sits at 6, giving type ext4 and
  // source /dev/sda1. A six-field /proc/mounts line never enters the loop and is read by the
  // second layout below.
  for (std::size_t i = 6; i < fields.size(); ++i) {
    if (fields[i] == "-") {
      if (i + 2 >= fields.size()) return std::nullopt;
      return MountEntry{unescapeOctal(fields[4]), unescapeOctal(fields[i + 1]), unescapeOctal(fields[i + 2])};
    }
  }
  if (fields.size() < 3) return std::nullopt;
  return MountEntry{unescapeOctal(fields[1]), unescapeOctal(fields[2]), unescapeOctal(fields[0])};
}

bool holds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint.empty() || mountPoint.front() != '/') return false;
  // The root needs its own case: the boundary test below would look for a second slash at path[1]
  // and turn "/home" away.
  if (mountPoint == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(mountPoint)) return false;
  // The prefix must end at a component boundary: "/home" holds "/home" and "/home/a", but not
  // "/homework", where path[5] is 'w'.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::optional<MountEntry> findMount(std::string_view tableText, std::string_view realPath) {
  std::optional<MountEntry> best;
  std::size_t start = 0;
  while (start < tableText.size()) {
    std::size_t end = tableText.find('\n', start);
    if (end == std::string_view::npos) end = tableText.size();
    const std::string_view line = tableText.substr(start, end - start);
    // Moved on before the line is judged, so that the continue below cannot repeat it.
    start = end + 1;
    auto entry = parseMountLine(line);
    if (!entry || !holds(entry->mountPoint, realPath)) continue;
    // Both candidates are prefixes of the same path, so the longer is the deeper mount: "/home"
    // (5) replaces "/" (1). The >= lets a later entry of equal length win.
    if (!best || entry->mountPoint.size() >= best->mountPoint.size()) best = std::move(entry);
  }
  return best;
}

}  // namespace tez::platform
