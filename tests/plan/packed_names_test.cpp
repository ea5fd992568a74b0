// SPDX-License-Identifier: Apache-2.0
// The walk holds a folder's names packed: they must come back whole, in the
// byte order std::string gives, however many blocks they fill, and a
// folder's packed listing must hold what its plain listing holds.
#include "platform/packed_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::platform {
namespace {

std::vector<std::string> unpacked(const PackedNames& names) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i]);
  return out;
}

TEST(PackedNames, SortInTheByteOrderOfStringsAcrossBlocks) {
  // Bytes above 0x7F sort after ASCII (unsigned), a prefix before its
  // longer names; 30,000 names of about 20 bytes fill several blocks.
  std::vector<std::string> names = {"b", "", "\xFF", "\x80" "a", "A", "a", "ab", "a.log", std::string(300, 'z')};
  for (int i = 0; i < 30'000; ++i) names.push_back("host-" + std::to_string((i * 7919) % 30'000) + ".log");
  PackedNames packed;
  for (const std::string& name : names) ASSERT_TRUE(packed.add(name));
  EXPECT_EQ(unpacked(packed), names);  // kept as added until sorted
  packed.sort();
  std::ranges::sort(names);
  EXPECT_EQ(unpacked(packed), names);
}

TEST(PackedNames, ANameLongerThanABlockIsRefusedAndNothingAdded) {
  PackedNames packed;
  ASSERT_TRUE(packed.add("first"));
  const std::string biggest((std::size_t{1} << 16) - sizeof(std::uint16_t), 'x');
  EXPECT_FALSE(packed.add(biggest + "x"));
  EXPECT_EQ(packed.size(), 1U);
  ASSERT_TRUE(packed.add(biggest));  // fills a block of its own
  ASSERT_TRUE(packed.add("last"));
  EXPECT_EQ(unpacked(packed), (std::vector<std::string>{"first", biggest, "last"}));
}

// Takes the file system's packing of a listing (the base class's), which
// the test doubles and the Windows edition use.
class PackedFromPlainListing final : public testing::ForwardingFileSystem {};

TEST(PackedListing, HoldsTheNamesOfThePlainListing) {
  const testing::TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 2'000; ++i) expected.push_back("f" + std::to_string(i) + ".log");
  expected.emplace_back("sub");
  for (const std::string& name : expected) {
    if (name == "sub") {
      std::filesystem::create_directory(dir / name);
    } else {
      testing::writeFile(dir / name, "x");
    }
  }
  std::ranges::sort(expected);
  PackedFromPlainListing packing;
  FileSystem* const systems[] = {&realFileSystem(), &packing};
  // Through a stream of its own, or through a handle just opened (its
  // records read in more than one go: they outgrow one buffer).
  const auto shared = [](FileSystem& fs, const SharedDirectory& d) { return fs.listNamesPacked(d); };
  const auto once = [](FileSystem& fs, const SharedDirectory& d) { return fs.listNamesPackedOnce(d); };
  for (const auto& list : {std::function<PackedListing(FileSystem&, const SharedDirectory&)>(shared),
                           std::function<PackedListing(FileSystem&, const SharedDirectory&)>(once)}) {
    for (FileSystem* fs : systems) {
      const auto opened = fs->openDirectoryFollowingLinks(dir.path().string());
      ASSERT_TRUE(opened);
      PackedListing listing = list(*fs, *opened);
      EXPECT_FALSE(listing.error);
      listing.names.sort();
      EXPECT_EQ(unpacked(listing.names), expected);
      const auto empty = fs->openDirectoryFollowingLinks((dir / "sub").string());
      ASSERT_TRUE(empty);
      const PackedListing none = list(*fs, *empty);
      EXPECT_FALSE(none.error);
      EXPECT_TRUE(none.names.empty());
    }
  }
}

}  // namespace
}  // namespace tez::platform
