// SPDX-License-Identifier: Apache-2.0
// Which mounts other hosts may write, read from the Linux mount table's
// type names. Plain text work, the same in both editions.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tez::platform {
namespace {

// Kernel file systems whose files another host may write: network and
// cluster file systems, and a virtual machine's share of its host's disk.
constexpr std::array<std::string_view, 19> kNetworkTypes = {
    "nfs",  "nfs4", "cifs", "smb3",   "smbfs",   "smb2",  "ceph", "9p",   "virtiofs", "afs",
    "coda", "ncpfs", "gfs2", "ocfs2", "lustre", "glusterfs", "beegfs", "gpfs", "orangefs"};

// FUSE file systems over a disk or an image of this machine, by subtype.
constexpr std::array<std::string_view, 14> kLocalFuseSubtypes = {
    "ntfs-3g", "ntfs",  "lowntfs-3g", "exfat", "fuse2fs", "ext2",   "ext3",
    "ext4",    "vfat",  "mergerfs",   "bindfs", "lxcfs",  "squashfuse", "fuse-overlayfs"};

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// The next field of a line, separated by single spaces; the table writes a
// space inside a field as "\040", so a field never holds one.
std::string_view nextField(std::string_view& rest) {
  const std::size_t start = std::min(rest.find_first_not_of(' '), rest.size());
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

VolumeReach reachOfMountType(std::string_view type) {
  if (listed(type, kNetworkTypes)) return VolumeReach::network;
  // "fuseblk" (with a subtype or not) is a FUSE file system on a block
  // device of this machine.
  if (type == "fuseblk" || type.starts_with("fuseblk.")) return VolumeReach::fuseLocal;
  if (type == "fuse" || type.starts_with("fuse.")) {
    const std::string_view subtype = type == "fuse" ? std::string_view{} : type.substr(5);
    return listed(subtype, kLocalFuseSubtypes) ? VolumeReach::fuseLocal : VolumeReach::network;
  }
  return VolumeReach::local;
}

std::optional<std::string> mountTypeOfDevice(std::string_view mountInfo, std::uint32_t major, std::uint32_t minor) {
  while (!mountInfo.empty()) {
    const std::size_t end = std::min(mountInfo.find('\n'), mountInfo.size());
    std::string_view rest = mountInfo.substr(0, end);
    mountInfo.remove_prefix(std::min(end + 1, mountInfo.size()));
    // "id parent major:minor root mountpoint options [optional...] - type source superoptions"
    nextField(rest);
    nextField(rest);
    const std::string_view device = nextField(rest);
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos || number(device.substr(0, colon)) != major ||
        number(device.substr(colon + 1)) != minor) {
      continue;
    }
    for (int skipped = 0; skipped < 3; ++skipped) nextField(rest);  // root, mount point, options
    for (std::string_view field = nextField(rest); !field.empty(); field = nextField(rest)) {
      if (field == "-") {
        const std::string_view type = nextField(rest);
        if (!type.empty()) return std::string(type);
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tez::platform
