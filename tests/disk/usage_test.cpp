// SPDX-License-Identifier: Apache-2.0
#include "disk/usage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "console/color.h"
#include "disk/format.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "support/forwarding_file_system.h"
#include "support/run_binary.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::disk {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::OutputCapture;
using tez::testing::StdStream;
using testing::TempDir;

// Colour switched for one test, restored after it.
class ColorScope {
 public:
  // The old state is read in the initialiser, before the body changes the switch; the other way
  // round the destructor would restore the new value.
  explicit ColorScope(bool on) : before_(console::colorEnabled()) { console::setColorEnabled(on); }
  // Scopes have to end in the reverse order of their creation, as local objects do, or an outer
  // state would be overwritten by an inner one.
  ~ColorScope() { console::setColorEnabled(before_); }

 private:
  bool before_;
};

// 2 to the power of 30, in 64 bits, so products such as 1024 * kGiB do not overflow.
constexpr std::uint64_t kGiB = 1ULL << 30;

// 200.00 G in all, 150.00 G used, 10.00 G free to the user.
DiskUsageInfo sampleInfo(std::optional<double> usagePercent) {
  // The percentage is passed in and need not match 150 of 200, which lets a test choose any level
  // while the sizes in the message stay the same. Used and free do not add up to the size either:
  // 40 G are neither.
  return {200 * kGiB, 150 * kGiB, 10 * kGiB, usagePercent, "/logs", "/", "ext4", "/dev/sda1"};
}

TEST(FormatDiskUsageTable, DrawsOneBoxedRowOfSevenColumns) {
  // Multiplying before dividing keeps the hundredths in integer arithmetic: 46563 * kGiB / 100 is
  // 465.63 G to within a byte. The path /var/log is set but must not show up, since the table
  // prints the mount point.
  const DiskUsageInfo info{46563 * kGiB / 100, 12050 * kGiB / 100, 32140 * kGiB / 100, 25.88,
                           "/var/log",         "/",                "ext4",             "/dev/sda1"};
  // A column is as wide as the longer of heading and value, plus a space on each side. Headings
  // are centred with the odd space on the right: Device has 6 characters in a width of 9, so one
  // space of fill goes left and two go right.
  EXPECT_EQ(formatDiskUsageTable(info),
            " ╭────────────┬──────────┬──────────┬──────────┬────────┬──────┬───────────╮\n"
            " │ Mountpoint │   Size   │   Used   │   Free   │ Usage% │ Type │  Device   │\n"
            " ├────────────┼──────────┼──────────┼──────────┼────────┼──────┼───────────┤\n"
            " │ /          │ 465.63 G │ 120.50 G │ 321.40 G │ 25.88% │ ext4 │ /dev/sda1 │\n"
            " ╰────────────┴──────────┴──────────┴──────────┴────────┴──────┴───────────╯\n");
}

TEST(FormatDiskUsageTable, WidensByBytesAndPadsByCharacters) {
  // The label is 15 bytes in 11 characters: its column is 15 wide and the
  // value gets 4 spaces. The short mount point pads by characters too.
  // An unknown percentage (a volume of size 0) leaves its cell empty.
  const DiskUsageInfo info{1024 * kGiB, 512 * kGiB, 512 * kGiB, std::nullopt, "/mnt/é", "/mnt/é", "btrfs",
                           "Données-日本"};
  // The device value is right-aligned: one space of padding and five of fill stand before its ten
  // characters, because the width of 15 comes from its bytes. The mount point is left-aligned in
  // the 10 columns its heading needs.
  EXPECT_EQ(formatDiskUsageTable(info),
            " ╭────────────┬────────┬──────────┬──────────┬────────┬───────┬─────────────────╮\n"
            " │ Mountpoint │  Size  │   Used   │   Free   │ Usage% │ Type  │     Device      │\n"
            " ├────────────┼────────┼──────────┼──────────┼────────┼───────┼─────────────────┤\n"
            " │ /mnt/é     │ 1.00 T │ 512.00 G │ 512.00 G │        │ btrfs │      Données-日本 │\n"
            " ╰────────────┴────────┴──────────┴──────────┴────────┴───────┴─────────────────╯\n");
}

// Each level is tried at its lower bound and just below it, with colour off and on, for both the
// console and the log form.
TEST(DiskUsageWarning, PicksTheLevelByPercentage) {
  struct Case {
    double percent;
    std::string message;  // empty: no warning
    // The code expected around the message only; the label before it has the same colour at every
    // level.
    std::string color;
  };
  // The critical level ends its percentage with an exclamation mark, the others with a full stop.
  // 75.004 shows rounding that does not change the level, 49.996 and 89.9951 rounding that does.
  const Case cases[] = {
      {95, "Disk usage on ( / ) is critically high at 95.00%! (10.00 G free of 200.00 G)", "\033[91m"},
      {90, "Disk usage on ( / ) is critically high at 90.00%! (10.00 G free of 200.00 G)", "\033[91m"},
      {89.99, "Disk usage on ( / ) is very high at 89.99%. (10.00 G free of 200.00 G)", "\033[38;5;208m"},
      {80, "Disk usage on ( / ) is very high at 80.00%. (10.00 G free of 200.00 G)", "\033[38;5;208m"},
      {79.99, "Disk usage on ( / ) is moderately high at 79.99%. (10.00 G free of 200.00 G)", "\033[33m"},
      {70, "Disk usage on ( / ) is moderately high at 70.00%. (10.00 G free of 200.00 G)", "\033[33m"},
      {69.99, "Disk usage on ( / ) is noticeably high at 69.99%. (10.00 G free of 200.00 G)", "\033[36m"},
      {50, "Disk usage on ( / ) is noticeably high at 50.00%. (10.00 G free of 200.00 G)", "\033[36m"},
      {75.004, "Disk usage on ( / ) is moderately high at 75.00%. (10.00 G free of 200.00 G)", "\033[33m"},
      {100, "Disk usage on ( / ) is critically high at 100.00%! (10.00 G free of 200.00 G)", "\033[91m"},
      // The levels apply to the figure as shown: what rounds to 50.00 warns.
      {49.996, "Disk usage on ( / ) is noticeably high at 50.00%. (10.00 G free of 200.00 G)", "\033[36m"},
      {89.9951, "Disk usage on ( / ) is critically high at 90.00%! (10.00 G free of 200.00 G)", "\033[91m"},
      {49.994, "", ""},
      {49.99, "", ""},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const DiskUsageInfo info = sampleInfo(c.percent);
    {
      // The enclosing braces end this scope, and so restore the switch, before the coloured scope
      // below reads the state it will put back.
      const ColorScope plain(false);
      const DiskUsageWarning warning = diskUsageWarning(info);
      // The console form ends in two newlines, which leaves an empty line after the warning; the
      // log form has its own label and no line end.
      EXPECT_EQ(warning.consoleText, c.message.empty() ? "" : " [ ⚠  Warning ]  " + c.message + "\n\n");
      EXPECT_EQ(warning.logText, c.message.empty() ? "" : " [ Warning]  " + c.message);
    }
    const ColorScope colored(true);
    const DiskUsageWarning warning = diskUsageWarning(info);
    // Label and message are closed by separate resets, and the codes come in a different order:
    // bold then colour for the label, colour then bold for the message.
    EXPECT_EQ(warning.consoleText, c.message.empty() ? ""
                                                     : "\033[1m\033[38;5;208m [ ⚠  Warning ]  \033[0m" + c.color +
                                                           "\033[1m" + c.message + "\033[0m\n\n");
    // The same expectation as with colour off: codes must not reach the log text, whatever the
    // switch says.
    EXPECT_EQ(warning.logText, c.message.empty() ? "" : " [ Warning]  " + c.message);
  }
}

// An unknown percentage is not the same as a low one: 0 gives no warning at all, while a missing
// value leaves a log entry and keeps the console quiet. The quotes are empty because there is no
// figure to show.
TEST(DiskUsageWarning, UnknownPercentageIsLoggedOnly) {
  const DiskUsageWarning warning = diskUsageWarning(sampleInfo(std::nullopt));
  EXPECT_EQ(warning.consoleText, "");
  EXPECT_EQ(warning.logText, " [ Warning]  Could not parse disk usage percentage ''");
}

// Near each level the percentage times 100 rounds onto the half hundredth
// itself for many neighbouring values; the wording must still follow the
// text that is shown, never the raw number or a rounded product.
TEST(DiskUsageWarning, LevelAgreesWithTheShownFigureAtEveryBoundary) {
  struct Level {
    double atLeast;
    std::string_view wording;
    std::string_view below;  // the wording one hundredth lower; empty: none
  };
  // Ordered by level, each one's lower wording being the wording of the entry before it. Below 50
  // there is none, so an empty log text is expected there.
  const Level levels[] = {{50, "noticeably", ""},
                          {70, "moderately", "noticeably"},
                          {80, "very high", "moderately"},
                          {90, "critically", "very high"}};
  for (const Level& level : levels) {
    SCOPED_TRACE(level.atLeast);
    // Half a hundredth under the level is where the figure with two decimals flips, for example
    // 49.995 between 49.99 and 50.00.
    double percent = level.atLeast - 0.005;
    // Each step moves to the neighbouring double. Going back 400 and then forward 800 places the
    // flip inside the sweep, which a decimal step would be far too coarse to explore: near 50 the
    // neighbours lie about 7e-15 apart.
    for (int i = 0; i < 400; ++i) percent = std::nextafter(percent, 0.0);
    int shownAtLevel = 0;
    for (int i = 0; i < 800; ++i, percent = std::nextafter(percent, 100.0)) {
      const std::string shown = formatUsagePercent(percent);
      // stod stops at the percent sign, so "50.00%" reads as 50. The level is thereby judged from
      // the shown text and not from percent itself.
      const bool reaches = std::stod(shown) >= level.atLeast;
      shownAtLevel += reaches ? 1 : 0;
      const std::string logText = diskUsageWarning(sampleInfo(percent)).logText;
      const std::string_view expected = reaches ? level.wording : level.below;
      if (expected.empty()) {
        EXPECT_EQ(logText, "") << fmt::format("{:.17g} shown as {}", percent, shown);
      } else {
        // The word "is" ties the match to the place of the level in the sentence.
        EXPECT_NE(logText.find(fmt::format("is {}", expected)), std::string::npos)
            << fmt::format("{:.17g} shown as {}: {}", percent, shown, logText);
        EXPECT_NE(logText.find(" at " + shown), std::string::npos) << logText;
      }
    }
    // The sweep crosses the boundary: some values show below it, some at it.
    EXPECT_GT(shownAtLevel, 0);
    EXPECT_LT(shownAtLevel, 800);
  }
}

// The wording is covered by the tests above; this one checks where it goes, the console form to
// standard output and the log form to the log.
TEST(CheckHighDiskUsage, PrintsToStandardOutputAndLogs) {
  const ColorScope plain(false);
  {
    LogCapture log;
    // The capture has to be in place before the call and finished before the text is compared.
    OutputCapture out(StdStream::out);
    checkHighDiskUsage(sampleInfo(91.2));
    const std::string printed = out.finish();
    const std::string message = "Disk usage on ( / ) is critically high at 91.20%! (10.00 G free of 200.00 G)";
    EXPECT_EQ(printed, " [ ⚠  Warning ]  " + message + "\n\n");
    EXPECT_EQ(log.messages(), std::vector<std::string>{" [ Warning]  " + message});
  }
  {
    LogCapture log;
    OutputCapture out(StdStream::out);
    // Two calls share one capture: the unknown percentage has to log once without printing, and 12
    // percent must do neither, so exactly one message remains.
    checkHighDiskUsage(sampleInfo(std::nullopt));
    checkHighDiskUsage(sampleInfo(12));
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(log.messages(), std::vector<std::string>{" [ Warning]  Could not parse disk usage percentage ''"});
  }
}

// What df reports for the directory: mount point, source, type and size in
// bytes; an independent reading of the same facts.
struct DfFacts {
  std::string target, source, type;
  std::uint64_t size = 0;
};
DfFacts dfFacts(const fs::path& dir) {
  tez::testing::RunOptions options;
  // A fixed locale keeps df's output independent of the machine's language settings.
  options.env = {{"LC_ALL", "C"}};
  // A block size of 1 makes the size a count of bytes, and the explicit column list fixes the
  // order in which the fields are read below.
  const auto run = tez::testing::runProgram(
      {"df", "--block-size=1", "--output=target,source,fstype,size", dir.string()}, options);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  DfFacts facts;
  std::istringstream fields(row);
  // Extraction splits at blanks, so this reading relies on a mount point and a source without
  // blanks in their names.
  fields >> facts.target >> facts.source >> facts.type >> facts.size;
  return facts;
}

TEST(GetDiskUsage, ReadsTheVolumeOfARealDirectory) {
  const TempDir temp;
  const auto info = getDiskUsage(temp.path().string(), platform::realFileSystem());
  ASSERT_TRUE(info) << info.error().text();
  const DfFacts df = dfFacts(temp.path());
  EXPECT_EQ(info->Path, temp.path().string());
  EXPECT_EQ(info->Mountpoint, df.target);
  EXPECT_EQ(info->VolumeLabel, df.source);
  EXPECT_EQ(info->FileSystem, df.type);
  EXPECT_EQ(info->Size, df.size);
  // Used and free move with the machine; how they relate to the size and
  // to the percentage does not.
  EXPECT_LE(info->Used, info->Size);
  EXPECT_LE(info->Free, info->Size);
  ASSERT_TRUE(info->UsagePercent);
  // Exact equality of doubles works only because the expected value uses the same operations in
  // the same order; multiplying by 100 first could differ in the last bit.
  EXPECT_EQ(*info->UsagePercent, static_cast<double>(info->Used) / static_cast<double>(info->Size) * 100.0);
  const std::string shown = formatUsagePercent(info->UsagePercent);
  EXPECT_TRUE(shown.ends_with("%"));
  // For "70.00%" the point is at index 2 and the length is 6, so two digits and the percent sign
  // follow it.
  EXPECT_EQ(shown.find('.'), shown.size() - 4);  // two decimals
}

// Changes the working directory for one test and goes back after it.
class WorkingDir {
 public:
  // The working directory belongs to the whole process, so the old one is saved in the initialiser
  // before the change.
  explicit WorkingDir(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDir() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(GetDiskUsage, TakesRelativePathsFromTheWorkingDirectory) {
  const TempDir temp;
  fs::create_directories(temp / "logs");
  // Declared after temp and therefore destroyed before it, so the process has left the directory
  // by the time temp's destructor runs.
  const WorkingDir cwd(temp.path());
  const auto info = getDiskUsage("logs/../logs/", platform::realFileSystem());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Path, "logs/../logs/");  // as passed
  EXPECT_EQ(info->Mountpoint, dfFacts(temp.path()).target);

  // The error names the cleaned absolute path.
  const auto missing = getDiskUsage("gone/./", platform::realFileSystem());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "failed to get disk free space for " + (temp.path() / "gone").string() + ": No such file or directory");
}

TEST(GetDiskUsage, FailsForAMissingDirectory) {
  const TempDir temp;
  const std::string missing = (temp / "missing").string();
  const auto info = getDiskUsage(missing, platform::realFileSystem());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "failed to get disk free space for " + missing + ": No such file or directory");
  EXPECT_EQ(info.error().sysErrno(), ENOENT);

  // A NUL inside the name must not query the directory before it.
  const std::string withNul = temp.path().string() + std::string("\0x", 2);
  // The string was built with an explicit length of 2, since the literal alone would end at its
  // NUL. Passed on as a C string, the name would be cut to the existing temporary directory and
  // the query would succeed; EINVAL shows that it is refused instead.
  const auto cut = getDiskUsage(withNul, platform::realFileSystem());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().sysErrno(), EINVAL);
}

TEST(GetDiskUsage, FailsWhenTheWorkingDirectoryIsGone) {
  const TempDir temp;
  fs::create_directories(temp / "doomed");
  const WorkingDir cwd(temp / "doomed");
  // The directory has to be entered first and removed afterwards. The process then has a working
  // directory without a name, so a relative path like "logs" cannot be made absolute.
  fs::remove(temp / "doomed");
  const auto info = getDiskUsage("logs", platform::realFileSystem());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "failed to get absolute path for logs: No such file or directory");
}

// The machine's file system with the mount tables replaced: each path the
// test gives answers its text or its error, any other path ENOENT. The
// space figures still come from the real volume unless the test sets them.
class FedVolumes final : public testing::ForwardingFileSystem {
 public:
  std::map<std::string, platform::SysResult<std::string>> tables;
  // Two layers: an empty optional means the real volume is asked, while a set one holds either
  // figures or the error to return.
  std::optional<platform::SysResult<platform::SpaceFigures>> space;
  // Paths in the order they were asked for, so a test can check which table was tried first.
  std::vector<std::string> tablesRead;

  platform::SysResult<std::string> readMountTable(const std::string& path) override {
    // Recorded before the lookup, so reads that fail are listed as well.
    tablesRead.push_back(path);
    const auto found = tables.find(path);
    if (found == tables.end()) return std::unexpected(ENOENT);
    return found->second;
  }
  platform::SysResult<platform::SpaceFigures> volumeSpace(const std::string& path) override {
    return space ? *space : real().volumeSpace(path);
  }
};

// Mount tables fed for one test, listing file systems under a real
// temporary directory.
class FedMountTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The canonical form is needed because the lookup resolves links before it compares: if the
    // temporary directory were reached through one, entries written with the unresolved path would
    // not match.
    root_ = fs::canonical(temp_.path()).string();
    // The blank in this name has to be written as \040 in a mount table; "subway" below shares the
    // letters "sub" without lying under a directory of that name.
    fs::create_directories(temp_ / "sub dir" / "deep");
    fs::create_directories(temp_ / "subway");
  }
  // The text as the system's mount table.
  void feed(const std::string& text) { volumes_.tables[std::string(platform::kMountInfoPath)] = text; }
  // getDiskUsage through the fed tables, and what it wrote to standard error.
  std::pair<DiskUsageInfo, std::string> usage(const fs::path& dir) {
    OutputCapture err(StdStream::err);
    auto info = getDiskUsage(dir.string(), volumes_);
    std::string warning = err.finish();
    EXPECT_TRUE(info) << info.error().text();
    // On failure the expectation above has already been recorded, and an empty value lets the
    // caller carry on with its own checks.
    return {info.value_or(DiskUsageInfo{}), warning};
  }

  TempDir temp_;
  std::string root_;
  FedVolumes volumes_;
};

TEST_F(FedMountTable, ChoosesTheLongestWholeComponentPrefix) {
  // The entry for /sub is a decoy: it is a prefix of "/sub dir" and "/subway" as text but not as a
  // path. The shorter root_ entry comes after the longer one, so taking the last match would fail.
  // The escape has three digits, so \0401 is a blank followed by 1. The number of fields before
  // the lone dash varies from none to two.
  feed(
      "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
      "30 20 0:40 / " + root_ + "/sub rw - tmpfs decoy-sub rw\n"
      "31 20 0:41 / " + root_ + "/sub\\040dir rw,nosuid shared:7 master:2 - xfs /dev/fake\\0401 rw\n"
      "32 20 0:42 / " + root_ + " rw - tmpfs fake0 rw\n"
      "malformed line\n");
  struct Case {
    const char* name;
    fs::path dir;
    std::string mountPoint, type, device;
  };
  const Case cases[] = {
      {"escaped mount point and source", temp_ / "sub dir" / "deep", root_ + "/sub dir", "xfs", "/dev/fake 1"},
      {"the mount point itself", temp_ / "sub dir", root_ + "/sub dir", "xfs", "/dev/fake 1"},
      {"a name prefix is no path prefix", temp_ / "subway", root_, "tmpfs", "fake0"},
      {"the root entry holds the rest", "/", "/", "ext4", "/dev/root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [info, warning] = usage(c.dir);
    EXPECT_EQ(info.Mountpoint, c.mountPoint);
    EXPECT_EQ(info.FileSystem, c.type);
    EXPECT_EQ(info.VolumeLabel, c.device);
    // No warning, although the table has a malformed line: such a line is skipped quietly as long
    // as another entry holds the path.
    EXPECT_EQ(warning, "");
  }
}

TEST_F(FedMountTable, LaterMountOverTheSamePointWinsAndMountsIsReadWhenMountinfoIsNot) {
  volumes_.tables[std::string(platform::kMountInfoPath)] = std::unexpected(EACCES);
  // This table has another layout: source, mount point and type come first in the line. The last
  // two entries name the same point, and the later one has to win because it covers the earlier.
  volumes_.tables[std::string(platform::kMountsPath)] =
      "/dev/root / ext4 rw,relatime 0 0\n"
      "first " + root_ + " tmpfs rw 0 0\n"
      "second " + root_ + " overlay rw 0 0\n";
  const auto [info, warning] = usage(temp_ / "subway");
  EXPECT_EQ(info.Mountpoint, root_);
  EXPECT_EQ(info.FileSystem, "overlay");
  EXPECT_EQ(info.VolumeLabel, "second");
  EXPECT_EQ(warning, "");
  // Checks the order and also that each table is read just once.
  EXPECT_EQ(volumes_.tablesRead, (std::vector<std::string>{std::string(platform::kMountInfoPath),
                                                            std::string(platform::kMountsPath)}));
}

TEST_F(FedMountTable, LinksAreResolvedBeforeTheLookup) {
  // The link lies outside "sub dir", so a lookup by the unresolved path would match only the root
  // entry and give "/".
  fs::create_directory_symlink(temp_ / "sub dir", temp_ / "link");
  feed("20 1 8:1 / / rw - ext4 /dev/root rw\n"
       "31 20 0:41 / " + root_ + "/sub\\040dir rw - xfs /dev/fake rw\n");
  const auto [info, warning] = usage(temp_ / "link");
  EXPECT_EQ(info.Mountpoint, root_ + "/sub dir");
  // Only the lookup uses the resolved path; the result keeps the path as the caller gave it.
  EXPECT_EQ(info.Path, (temp_ / "link").string());
}

TEST_F(FedMountTable, UnusableTableFallsBackWithAWarning) {
  const std::string dir = (temp_ / "subway").string();
  const std::string mountinfo(platform::kMountInfoPath);
  const std::string mounts(platform::kMountsPath);
  struct Case {
    const char* name;
    std::map<std::string, platform::SysResult<std::string>> tables;
    std::string problem;
  };
  // When both tables fail, the warning names the last one tried and its error. In the second case
  // mountinfo was readable but had no match, so it is the one named.
  const Case cases[] = {
      {"neither table can be read",
       {{mountinfo, std::unexpected(EACCES)}, {mounts, std::unexpected(EIO)}},
       mounts + ": Input/output error"},
      {"no entry holds the path",
       {{mountinfo, "30 20 0:40 / /elsewhere rw - tmpfs x rw\n"}},
       mountinfo + " lists no file system holding " + dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so a table from the previous case cannot answer in this one.
    volumes_.tables = c.tables;
    const auto [info, warning] = usage(dir);
    // A missing volume description is not an error: the call still succeeds, with "/" and N/A
    // standing in for the unknown facts.
    EXPECT_EQ(warning, "Warning: Could not get volume info for /: " + c.problem + "\n");
    EXPECT_EQ(info.Mountpoint, "/");
    EXPECT_EQ(info.FileSystem, "N/A");
    EXPECT_EQ(info.VolumeLabel, "N/A");
    // The space figures do not depend on the mount table, so the real size must still be there.
    EXPECT_GT(info.Size, 0u);
    // The spacing shows both cells right-aligned: N/A has one space of fill in the 4 columns of
    // Type and three in the 6 of Device, besides the padding.
    EXPECT_NE(formatDiskUsageTable(info).find("│  N/A │    N/A │"), std::string::npos) << formatDiskUsageTable(info);
  }
}

TEST_F(FedMountTable, TheFiguresAreTheVolumesAndItsFailureNamesThePath) {
  feed("20 1 8:1 / / rw - ext4 /dev/root rw\n");
  const std::string dir = (temp_ / "subway").string();
  // Reserved blocks count as used, not as free to the user.
  volumes_.space = platform::SpaceFigures{.totalBytes = 1000 * kGiB, .totalFreeBytes = 300 * kGiB,
                                          .availableBytes = 250 * kGiB};
  // Used is the total minus all free blocks, 1000 - 300 = 700, and gives 70.00%. Free is the 250
  // available to the user, so the 50 reserved lie between the two figures.
  const auto [info, warning] = usage(dir);
  EXPECT_EQ(info.Size, 1000 * kGiB);
  EXPECT_EQ(info.Used, 700 * kGiB);
  EXPECT_EQ(info.Free, 250 * kGiB);
  EXPECT_EQ(formatUsagePercent(info.UsagePercent), "70.00%");

  volumes_.space = platform::SpaceFigures{};  // a volume reporting no size
  // With a size of 0 there is nothing to divide by, so the percentage is left empty while the call
  // itself still succeeds.
  EXPECT_FALSE(usage(dir).first.UsagePercent);

  volumes_.space = std::unexpected(EIO);
  // Called directly, because usage() records a test failure whenever there is no result.
  const auto failed = getDiskUsage(dir, volumes_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "failed to get disk free space for " + dir + ": Input/output error");
  EXPECT_EQ(failed.error().sysErrno(), EIO);
}

}  // namespace
}  // namespace tez::disk
