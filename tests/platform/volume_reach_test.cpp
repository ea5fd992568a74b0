// SPDX-License-Identifier: Apache-2.0
// Which volumes other hosts may write, from the mount table's lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"

namespace tez::platform {
namespace {

// Each row takes one mount table line through both steps: mountTypeOfDevice finds the file system
// type by device number, then reachOfMountType sorts that type into local, network or fuseLocal.
TEST(VolumeReach, MountTableLinesGiveTheVolumesReach) {
  struct Case {
    const char* line;
    VolumeReach expected;
  };
  const Case cases[] = {
      {"29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw", VolumeReach::local},
      {"31 29 0:26 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw,size=8g", VolumeReach::local},
      {"40 29 0:44 / /srv/nfs rw,relatime shared:9 - nfs4 server:/export rw,vers=4.2", VolumeReach::network},
      {"41 29 0:45 / /mnt/old rw - nfs server:/old rw,vers=3", VolumeReach::network},
      {"42 29 0:46 / /mnt/share rw - cifs //server/logs rw,vers=3.1.1", VolumeReach::network},
      {"43 29 0:47 / /mnt/smb rw - smb3 //server/logs rw", VolumeReach::network},
      {"44 29 0:48 / /mnt/ceph rw - ceph 10.0.0.1:/ rw,name=admin", VolumeReach::network},
      {"45 29 0:49 / /mnt/remote rw,nosuid,nodev - fuse.sshfs root@127.0.0.1:/srv rw,user_id=0", VolumeReach::network},
      {"46 29 0:50 / /mnt/s3 rw - fuse.s3fs s3fs rw", VolumeReach::network},
      {"47 29 0:51 / /mnt/cloud rw - fuse.rclone remote: rw", VolumeReach::network},
      {"48 29 0:52 / /mnt/gluster rw - fuse.glusterfs host:/vol rw", VolumeReach::network},
      {"49 29 0:53 / /mnt/cephfuse rw - fuse.ceph-fuse ceph-fuse rw", VolumeReach::network},
      {"50 29 8:17 / /media/usb rw - fuseblk /dev/sdb1 rw,user_id=0", VolumeReach::fuseLocal},
      {"51 29 8:18 / /media/ntfs rw - fuse.ntfs-3g /dev/sdb2 rw", VolumeReach::fuseLocal},
      {"52 29 8:19 / /media/exfat rw - fuse.exfat /dev/sdb3 rw", VolumeReach::fuseLocal},
      {"53 29 7:0 / /mnt/image rw - fuse.fuse2fs /dev/loop0 rw", VolumeReach::fuseLocal},
      // A FUSE file system not known to be local cannot be vouched for.
      {"54 29 0:54 / /mnt/odd rw - fuse.somethingnew odd rw", VolumeReach::network},
      {"55 29 0:55 / /mnt/plain rw - fuse plain rw", VolumeReach::network},
      // Optional fields between the options and the separator, and a space
      // in the mount point, move nothing.
      {"56 29 0:56 / /mnt/with\\040space rw shared:3 master:1 - nfs4 s:/e rw", VolumeReach::network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A line for another device, 0:1, comes first, so the lookup has to pass over a line that does
    // not match before it reaches the row's own.
    const std::string table = std::string("1 0 0:1 / /other rw - ext4 /dev/x rw\n") + c.line + "\n";
    // The device number comes from the row itself: the text before the first " / " is kept, and
    // what follows its last space is the number. "29 1 8:1 / / rw" gives "29 1 8:1", then "8:1",
    // so major 8 and minor 1. A new row needs / as its root field for this to work.
    const std::string device(std::string_view(c.line).substr(0, std::string_view(c.line).find(" / ")));
    const auto numbers = device.substr(device.rfind(' ') + 1);
    const auto colon = numbers.find(':');
    const auto major = static_cast<std::uint32_t>(std::stoul(numbers.substr(0, colon)));
    const auto minor = static_cast<std::uint32_t>(std::stoul(numbers.substr(colon + 1)));
    const std::optional<std::string> type = mountTypeOfDevice(table, major, minor);
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(reachOfMountType(*type), c.expected) << *type;
  }
}

// The result is an empty optional both for a device without a line and for a line that holds no
// type. The two devices found first show that the table can be read, so the misses come from the
// device asked for.
TEST(VolumeReach, ADeviceTheTableDoesNotListHasNoType) {
  const std::string table =
      "29 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 29 0:44 / /mnt/x rw - fuse.sshfs a:/b rw\n"
      "31 29 0:4 / /broken rw\n";  // no separator: no type
  EXPECT_EQ(mountTypeOfDevice(table, 0, 44), "fuse.sshfs");
  EXPECT_EQ(mountTypeOfDevice(table, 8, 1), "ext4");
  EXPECT_FALSE(mountTypeOfDevice(table, 0, 4)) << "a line without its type";
  EXPECT_FALSE(mountTypeOfDevice(table, 0, 440)) << "0:440 is not 0:44";
  // 80:1 has the minor of the listed 8:1 and starts with the same digit, so a lookup that compares
  // only the start of the major fails here.
  EXPECT_FALSE(mountTypeOfDevice(table, 80, 1));
  EXPECT_FALSE(mountTypeOfDevice("", 8, 1));
}

}  // namespace
}  // namespace tez::platform
