// SPDX-License-Identifier: Apache-2.0
#include "disk/usage.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "disk/format.h"
#include "platform/disk.h"

namespace tez::disk {
namespace {

// The path made absolute and lexically clean, without a trailing "/".
Result<std::string> absolutePath(const std::string& dir, platform::FileSystem& fs) {
  // An empty path names the working directory, as any other relative one.
  const auto absolute = fs.absolutePath(dir.empty() ? std::string(".") : dir);
  // No absolute form exists here, so the error shows the directory as the caller passed it.
  if (!absolute) {
    return fail(Error::wrap("failed to get absolute path for ", Error::fromErrno(dir, absolute.error())));
  }
  return path::clean(*absolute);
}

// The defaults double as the fallback: findVolume hands back an untouched Volume when no mount
// entry is found.
struct Volume {
  std::string mountPoint = "/";
  std::string type = "N/A";
  std::string device = "N/A";
};

// Never fails: whatever goes wrong with the mount table ends in a warning and the default Volume,
// so the size figures can still be reported.
Volume findVolume(const std::string& absolute, platform::FileSystem& fs) {
  // The mount table lists real paths: a link on the way is resolved first.
  const std::string real = fs.resolvedPath(absolute).value_or(absolute);

  // Follows whichever table was tried last, so that the warning names the file the problem came
  // from.
  std::string tablePath(platform::kMountInfoPath);
  auto table = fs.readMountTable(tablePath);
  // The second table is read only when the first cannot be read; a first table that was read but
  // has no matching entry goes straight to the fallback.
  if (!table) {
    tablePath = platform::kMountsPath;
    table = fs.readMountTable(tablePath);
  }
  std::string problem;
  if (!table) {
    problem = Error::fromErrno(tablePath, table.error()).text();
  } else if (auto entry = platform::findMount(*table, real)) {
    return Volume{std::move(entry->mountPoint), std::move(entry->type), std::move(entry->device)};
  } else {
    problem = fmt::format("{} lists no file system holding {}", tablePath, real);
  }
  // The warning names the volume root the report falls back to, as it
  // would name the root whose facts could not be read.
  Volume fallback;
  console::writeErr(fmt::format("Warning: Could not get volume info for {}: {}\n", fallback.mountPoint, problem));
  return fallback;
}

}  // namespace

// An unresolvable path or unreadable space figures end the report with an error, while missing
// mount facts do not. The space is asked for first, so a call that fails there prints no volume
// warning.
Result<DiskUsageInfo> getDiskUsage(const std::string& dir, platform::FileSystem& fs) {
  auto absolute = absolutePath(dir, fs);
  if (!absolute) return fail(absolute.error());
  const auto space = fs.volumeSpace(*absolute);
  if (!space) {
    return fail(Error::wrap("failed to get disk free space for ", Error::fromErrno(*absolute, space.error())));
  }
  Volume volume = findVolume(*absolute, fs);

  // Used is taken from all free bytes, Free from those available to the caller, so the two need
  // not add up to Size. With 100 total, 30 free and 25 available, Used is 70, Free 25 and the
  // percentage 70. The subtraction is unsigned and relies on the free bytes not exceeding the
  // total.
  const std::uint64_t used = space->totalBytes - space->totalFreeBytes;
  DiskUsageInfo info;
  info.Size = space->totalBytes;
  info.Used = used;
  info.Free = space->availableBytes;
  // A total of 0 leaves the percentage unset instead of dividing by zero; diskUsageWarning tests
  // for that.
  if (space->totalBytes != 0) {
    info.UsagePercent = static_cast<double>(used) / static_cast<double>(space->totalBytes) * 100.0;
  }
  info.Path = dir;
  info.Mountpoint = std::move(volume.mountPoint);
  info.FileSystem = std::move(volume.type);
  info.VolumeLabel = std::move(volume.device);
  return info;
}

namespace {

// Pads by characters, not bytes, so a multi-byte path still fills its cell: "/mnt/é" is 7 bytes
// but 6 characters, and gets 4 spaces in a width of 10. A text already as wide as the cell comes
// back whole, never cut.
std::string padCharacters(std::string_view text, std::size_t width, bool alignLeft) {
  const std::size_t count = utf8::count(text);
  if (count >= width) return std::string(text);
  const std::string fill(width - count, ' ');
  return alignLeft ? std::string(text) + fill : fill + std::string(text);
}

// Whether the percentage, rounded to the two decimals it is shown with, is
// at least `level` (a whole number). That holds when percent × 100 reaches
// the half hundredth below level × 100; the product is split exactly into
// a rounded part and its rounding error, so the comparison agrees with the
// shown text even where percent × 100 itself rounds onto that half.
bool shownAtLeast(double percent, double level) {
  // For level 50 the boundary is 4999.5: 49.996 gives about 4999.6 and counts as 50.00, while
  // 49.994 gives about 4999.4 and stays 49.99.
  const double boundary = level * 100.0 - 0.5;
  const double product = percent * 100.0;
  // fma rounds only once, so this is what the multiplication above lost. A negative error on the
  // boundary means the true product lies just below it and the text rounds down.
  const double error = std::fma(percent, 100.0, -product);
  return product > boundary || (product == boundary && error >= 0.0);
}

}  // namespace

std::string formatDiskUsageTable(const DiskUsageInfo& info) {
  constexpr std::array<std::string_view, 7> kHeaders = {"Mountpoint", "Size", "Used", "Free",
                                                        "Usage%",     "Type", "Device"};
  const std::array<std::string, 7> values = {info.Mountpoint,
                                              humanReadableSize(info.Size),
                                              humanReadableSize(info.Used),
                                              humanReadableSize(info.Free),
                                              formatUsagePercent(info.UsagePercent),
                                              info.FileSystem,
                                              info.VolumeLabel};
  // One set of widths serves the three borders and both rows; a row built from other widths would
  // no longer meet the lines.
  std::array<int, 7> widths{};
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The longer of header and value decides: "/" still gets the 10 of "Mountpoint". Bytes are
    // never fewer than characters, so each value fits its cell.
    widths[i] = static_cast<int>(std::max(kHeaders[i].size(), values[i].size()));
  }

  std::string table = console::makeLine(" ╭", "┬", "╮", widths) + "\n";
  table += " │";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    table += " " + console::center(kHeaders[i], widths[i]) + " │";
  }
  table += "\n" + console::makeLine(" ├", "┼", "┤", widths) + "\n";
  table += " │";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Only the mount point is aligned left; the other columns are aligned right.
    table += " " + padCharacters(values[i], static_cast<std::size_t>(widths[i]), i == 0) + " │";
  }
  table += "\n" + console::makeLine(" ╰", "┴", "╯", widths) + "\n";
  return table;
}

// Builds both texts without printing or logging, which is left to checkHighDiskUsage.
DiskUsageWarning diskUsageWarning(const DiskUsageInfo& info) {
  const std::string percentText = formatUsagePercent(info.UsagePercent);
  if (!info.UsagePercent) {
    // The console text stays empty, so an unknown percentage reaches the log alone.
    return {"", std::string(logTagText(LogTag::warning)) +
                    fmt::format("Could not parse disk usage percentage '{}'", percentText)};
  }
  struct Level {
    double atLeast;
    const char* format;
    std::string_view color;
  };
  // Must stay ordered from the highest level down, because the first one reached wins: 85.2 misses
  // 90 and stops at 80. With 50 first, every warning would be the mildest.
  static constexpr std::array<Level, 4> kLevels = {{
      {90, "Disk usage on ( {} ) is critically high at {}! ({} free of {})", console::kColorBrightRed},
      {80, "Disk usage on ( {} ) is very high at {}. ({} free of {})", console::kColorOrange},
      {70, "Disk usage on ( {} ) is moderately high at {}. ({} free of {})", console::kColorYellow},
      {50, "Disk usage on ( {} ) is noticeably high at {}. ({} free of {})", console::kColorCyan},
  }};
  for (const Level& level : kLevels) {
    if (!shownAtLeast(*info.UsagePercent, level.atLeast)) continue;
    // The format is picked at run time, so the compiler cannot check it: each entry of kLevels has
    // to take these four arguments in this order.
    const std::string message = fmt::format(fmt::runtime(level.format), info.Mountpoint, percentText,
                                            humanReadableSize(info.Free), humanReadableSize(info.Size));
    const std::string badgeCodes = std::string(console::kColorBold) + std::string(console::kColorOrange);
    const std::string messageCodes = std::string(level.color) + std::string(console::kColorBold);
    return {console::paint(badgeCodes, console::badgeText(console::Badge::warning)) + console::paint(messageCodes, message) + "\n\n",
            std::string(logTagText(LogTag::warning)) + message};
  }
  // Below 50 percent both texts are empty, and checkHighDiskUsage stays silent.
  return {};
}

void checkHighDiskUsage(const DiskUsageInfo& info) {
  const DiskUsageWarning warning = diskUsageWarning(info);
  if (!warning.consoleText.empty()) console::writeOut(warning.consoleText);
  if (!warning.logText.empty()) logMessage(warning.logText);
}

}  // namespace tez::disk
