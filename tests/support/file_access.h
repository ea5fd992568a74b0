// SPDX-License-Identifier: Apache-2.0
// Who may read a file, as the system decides it: its extended attributes
// and ACLs read and set with the system's own tools and calls, and reads
// tried as the unprivileged user nobody. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace tez::testing {

inline constexpr unsigned kNobody = 65534;

inline RunResult runTool(const std::vector<std::string>& argv) {
  RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
  return runProgram(argv, options);
}

// Every extended attribute of the file (a link is not followed), by name.
inline std::map<std::string, std::string> attributesOf(const std::filesystem::path& file) {
  std::map<std::string, std::string> attributes;
  const ssize_t size = ::llistxattr(file.c_str(), nullptr, 0);
  if (size <= 0) return attributes;
  std::string names(static_cast<std::size_t>(size), '\0');
  names.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::llistxattr(file.c_str(), names.data(), names.size()))));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const ssize_t length = ::lgetxattr(file.c_str(), name.c_str(), nullptr, 0);
    std::string value(static_cast<std::size_t>(std::max<ssize_t>(0, length)), '\0');
    if (length > 0) value.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size()))));
    attributes[name] = value;
  }
  return attributes;
}

// The ACL as getfacl prints it, without the header naming the file.
inline std::string aclText(const std::filesystem::path& file) {
  const RunResult shown = runTool({"getfacl", "--omit-header", "--absolute-names", "--no-effective", file.string()});
  return shown.exitCode == 0 ? shown.out : "getfacl failed: " + shown.err;
}

// Runs setfacl; its complaint when it fails.
inline std::optional<std::string> setAcl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"setfacl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult set = runTool(argv);
  if (set.exitCode == 0) return std::nullopt;
  return set.err.empty() ? "setfacl failed" : set.err;
}

// Why the folder cannot hold what these tests need (ACLs, user.*
// attributes, root to change owners and act as nobody); nothing when it can.
inline std::optional<std::string> accessTestsUnsupported(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return "needs root: owners are changed and reads tried as nobody";
  const std::filesystem::path probe = folder / ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return "cannot create a probe file";
  ::close(fd);
  std::optional<std::string> reason;
  if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) reason = "the volume keeps no user.* attributes";
  if (!reason) {
    if (auto refused = setAcl({"-m", "u:nobody:r", probe.string()})) reason = "setfacl (package acl) unusable: " + *refused;
  }
  if (!reason && runTool({"setpriv", "--version"}).exitCode != 0) reason = "setpriv unavailable";
  ::unlink(probe.c_str());
  return reason;
}

// Whether the user nobody, in no group, can read the whole file.
inline bool readableByNobody(const std::filesystem::path& file) {
  const std::string id = std::to_string(kNobody);
  return runTool({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "cat", file.string()}).exitCode == 0;
}

// Opens the folders from `folder` up to `top` (the test's own) to others'
// traversal, so a read as nobody is decided by the file alone; false when a
// folder above `top` already stops others.
inline bool letOthersReach(const std::filesystem::path& folder, const std::filesystem::path& top) {
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    struct stat st{};
    if (::stat(at.c_str(), &st) != 0) return false;
    if (::chmod(at.c_str(), (st.st_mode & 07777) | 0005) != 0) return false;
    if (at == top || !at.has_relative_path()) break;
  }
  for (std::filesystem::path at = top.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    struct stat st{};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

}  // namespace tez::testing
