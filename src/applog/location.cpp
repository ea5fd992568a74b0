// SPDX-License-Identifier: Apache-2.0
#include "applog/location.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "applog/log_files.h"
#include "base/log.h"
#include "base/path.h"
#include "base/remove.h"
#include "base/text.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "disk/format.h"
#include "platform/system.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProbeName = ".write-test";
constexpr std::uint32_t kDirMode = 0755;
constexpr std::uint32_t kPidFileMode = 0644;
constexpr std::uint32_t kProbeMode = 0644;
constexpr std::uint32_t kAppendTestMode = 0644;

std::string errorBadge(std::string_view text) { return console::paint(console::kColorRed, text); }
std::string hint(std::string_view text) { return console::paint(console::kColorYellow, text); }
std::string warningBadge() {
  return console::paint(std::string(console::kColorOrange) + std::string(console::kColorBold), console::badgeText(console::Badge::warning));
}
std::string infoBadge() {
  return console::paint(std::string(console::kColorGreen) + std::string(console::kColorBold), console::badgeText(console::Badge::info));
}
// The warning badge, the wording and "<error>\n" on standard error.
void warnOnStderr(std::string_view wording, std::string_view error) {
  console::writeErr(warningBadge() + hint(wording) + std::string(error) + "\n");
}


std::string joinArgs(const std::vector<std::string>& words, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// Creates the probe exclusively, under the usual name or, when something
// already has that name (a probe left by a killed run, or anything someone
// else put there), under a name of its own beside it; "<probe>: <cause>".
Result<CreatedFile> createProbe(const std::string& dir, platform::FileSystem& files) {
  const std::string probe = path::join(dir, kProbeName);
  Result<int> created = createExclusive(probe, kProbeMode, files);
  if (created) return CreatedFile{*created, probe};
  if (created.error().sysErrno() != EEXIST) return fail(created.error());
  return createUnique(probe, kProbeMode, files);
}

}  // namespace

std::string normalizeLogFilePath(const std::string& path) {
  if (path::toFilesystem(path).is_absolute()) return path;
  const std::string cwd = platform::workingDir();
  if (cwd.empty()) return path;
  return path::clean(path::join(cwd, path));
}

Status ensureLogDir(const std::string& logPath, platform::FileSystem& files) {
  const std::string dir(path::folderOf(logPath));
  if (dir.empty() || dir == ".") return {};
  return makeDirectories(dir, kDirMode, files);
}

std::string computePIDPathFor(const std::string& logPath) {
  const std::string_view dir = path::folderOf(logPath);
  std::string name(path::baseName(logPath));
  if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos) name.erase(dot);
  std::string pidName = "." + name + ".pid";
  if (dir.empty()) return pidName;
  return path::clean(path::join(dir, pidName));
}

Status writePID(const std::string& pidPath, platform::FileSystem& files) {
  const std::string dir(path::folderOf(pidPath));
  if (auto made = makeDirectories(dir, kDirMode, files); !made) return made;
  // A new file renamed over the name: an earlier read-only PID file is
  // replaced without being made writable, and a link planted at the name is
  // never written through.
  if (auto written = replaceWithNewFile(pidPath, fmt::format("{}\n", platform::processId()), kPidFileMode, files);
      !written) {
    return written;
  }
  return setHidden(pidPath, files);
}

Status checkWritePermissions(const std::string& dir, platform::FileSystem& files) {
  Result<CreatedFile> created = createProbe(dir, files);
  if (!created) return fail(created.error());
  // Removed while still open, so only the file made here can go.
  removeIfStillOurs(created->path, created->fd, files);
  if (const auto closed = files.close(created->fd); !closed) {
    return fail(Error::fromErrno(created->path, closed.error()));
  }
  return {};
}

std::string modeText(fs::file_type type, fs::perms perms) {
  char kind = '?';
  switch (type) {
    case fs::file_type::regular: kind = '-'; break;
    case fs::file_type::directory: kind = 'd'; break;
    case fs::file_type::symlink: kind = 'l'; break;
    case fs::file_type::block: kind = 'b'; break;
    case fs::file_type::character: kind = 'c'; break;
    case fs::file_type::fifo: kind = 'p'; break;
    case fs::file_type::socket: kind = 's'; break;
    default: break;
  }
  const auto has = [perms](fs::perms bit) { return (perms & bit) != fs::perms::none; };
  // The execute place shows s/S (set-id) or t/T (sticky) when that bit is set.
  const auto execute = [&](fs::perms exec, fs::perms special, char setLower, char setUpper) {
    if (has(special)) return has(exec) ? setLower : setUpper;
    return has(exec) ? 'x' : '-';
  };
  std::string text(1, kind);
  text += has(fs::perms::owner_read) ? 'r' : '-';
  text += has(fs::perms::owner_write) ? 'w' : '-';
  text += execute(fs::perms::owner_exec, fs::perms::set_uid, 's', 'S');
  text += has(fs::perms::group_read) ? 'r' : '-';
  text += has(fs::perms::group_write) ? 'w' : '-';
  text += execute(fs::perms::group_exec, fs::perms::set_gid, 's', 'S');
  text += has(fs::perms::others_read) ? 'r' : '-';
  text += has(fs::perms::others_write) ? 'w' : '-';
  text += execute(fs::perms::others_exec, fs::perms::sticky_bit, 't', 'T');
  return text;
}

Status prepareLogDir(const std::string& logPath, platform::FileSystem& files) {
  auto made = ensureLogDir(logPath, files);
  if (!made) {
    console::writeErr(errorBadge(" [ ✖  Error   ]  Cannot create the directory to write the log") + ": " +
                      made.error().text() + "\n\n");
  }
  return made;
}

Status openLogFile(FileWriter& writer) {
  const std::string& path = writer.filePath();
  if (auto reopened = writer.Reopen(); !reopened) {
    logTagged(LogTag::error, "Cannot write to log: " + path + ". Try to run as admin (or sudo).");
    // The cause under the error line: a link or FIFO at the path is no
    // matter of permissions.
    console::writeErr("\n" + errorBadge(" [ ✖  Error   ]  Cannot write to log:") + " " + path +
                      hint(". Try to run as admin (or sudo).") + "\n                 " + reopened.error().text() +
                      "\n" + hint("                 Check permissions and path") + "\n\n");
    return reopened;
  }
  if (auto probe = writer.Write(""); !probe) {
    console::writeErr(errorBadge(" [ ✖  Error   ]  Cannot write to log file:") + " " + probe.error().text() + "\n" +
                      hint("                 Check permissions") + "\n\n");
    return probe;
  }
  return {};
}

void logCommandLine(std::string_view runStartMarker, const std::vector<std::string>& argv) {
  logMessage(std::string(runStartMarker) + std::string(logTagText(LogTag::info)) + "Full cmd: " + joinArgs(argv, 0));
  logTagged(LogTag::info, "Args only: " + joinArgs(argv, 1));
}

std::string writeStartupDiagnostics(const std::string& logPath, bool verbose, platform::FileSystem& files) {
  std::string pidPath = computePIDPathFor(logPath);
  if (auto written = writePID(pidPath, files); !written) {
    console::writeErr(warningBadge() + hint("Cannot write PID file:") + " " + written.error().text() + "\n");
    logTagged(LogTag::warning, "Cannot write PID file: " + written.error().text());
    // Whatever holds the name is not ours: the end of the run leaves it.
    pidPath.clear();
  } else {
    logTagged(LogTag::info, "PID file written: " + pidPath);
    if (verbose) console::writeOut(infoBadge() + "PID file written: " + pidPath + "\n");
  }

  logTagged(LogTag::info, "Log file path: " + logPath);
  if (verbose) console::writeOut(infoBadge() + "Log file path: " + logPath + "\n");

  // file_size first: status alone reports a missing file without an error.
  std::error_code ec;
  const fs::path logFile = path::toFilesystem(logPath);
  const std::uintmax_t size = fs::file_size(logFile, ec);
  const fs::file_status status = ec ? fs::file_status{} : fs::status(logFile, ec);
  if (ec) {
    const std::string error = Error::fromErrno(logPath, ec.value()).text();
    logTagged(LogTag::warning, fmt::format("Log file stat error: {}\n", error));
    warnOnStderr("Log file stat error: ", error);
  } else {
    const std::string sizeText = disk::formatSize(static_cast<std::int64_t>(size));
    const std::string mode = modeText(status.type(), status.permissions());
    const unsigned bits = static_cast<unsigned>(status.permissions() & fs::perms::all);
    logTagged(LogTag::info, fmt::format("Log file exists,  size: {} ,  mode: {} ({:04o})\n", sizeText, mode, bits));
    if (verbose) {
      console::writeErr(infoBadge() + fmt::format("Log file exists,  size: {} , mode: {} ({:04o})\n", sizeText, mode, bits));
    }
  }

  flushLogQueue();

  // A second, independent handle proves the file takes appends from outside
  // the writer; its two lines carry the run's start time.
  // Opened like the writer's own handle: never through a link, never
  // waiting on a FIFO.
  const auto opened = files.openForAppend(logPath, kAppendTestMode);
  if (!opened) {
    warnOnStderr("Cannot open log file: ", Error::fromOpenRefusal(logPath, opened.error()).text());
    return pidPath;
  }
  const std::string lines = "[" + startTimeText() + "]: " + std::string(logTagText(LogTag::info)) + "Successfully wrote to log file\n" + "[" +
                            startTimeText() + "]: \n";
  if (const auto written = files.writeAll(*opened, lines.data(), lines.size()); !written) {
    warnOnStderr("Cannot write to log file: ", Error::fromErrno(logPath, written.error()).text());
  } else if (verbose) {
    console::writeErr(infoBadge() + "Successfully wrote to log file\n");
  }
  (void)files.close(*opened);
  return pidPath;
}

}  // namespace tez::applog
