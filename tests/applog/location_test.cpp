// SPDX-License-Identifier: Apache-2.0
#include "applog/location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>

#include "applog/log_system.h"
#include "base/places.h"
#include "console/color.h"
#include "log_test_util.h"
#include "support/env_scope.h"
#include "support/folder_names.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;
using testing::fileLines;
using testing::finishesWithoutBlockingOn;
using testing::plant;
using testing::Planted;
using testing::plantedName;
using testing::stampedText;
using tez::testing::namesIn;
using tez::testing::OutputCapture;
using tez::testing::readFile;
using tez::testing::StdStream;
using tez::testing::TempDir;
using tez::testing::writeFile;

using tez::testing::EnvScope;

// A dangling link counts as a link too: what matters is the entry at the name itself, not whether
// its target exists.
bool isLink(Planted kind) { return kind == Planted::symlinkToVictim || kind == Planted::danglingLink; }
// The reason an open or a replacement gives for what is not a regular file.
std::string refusal(const fs::path& path, Planted kind) {
  // The text starts with the path and has no line end, so callers can join it to a longer message.
  // For a FIFO at /x/.app.pid it gives "/x/.app.pid: not a regular file"; a folder and a socket
  // get the same wording.
  return path.string() + (isLink(kind) ? ": is a symbolic link, not a regular file" : ": not a regular file");
}

// defaultLogFilePath as an ordinary user would get it: as root, computed
// in a child process that has given up root first.
std::string defaultPathAsUser() {
  // Without root the answer is already that of an ordinary user, so no child is needed.
  if (::geteuid() != 0) return places::defaultLogFilePath();
  // The child has its own copy of the memory, so a pipe carries the computed path back to the
  // parent.
  int fds[2];
  // Failures come back as bracketed text that matches no expected path, so the caller's comparison
  // fails and shows the cause.
  if (::pipe(fds) != 0) return "<pipe failed>";
  const pid_t child = ::fork();
  // The child leaves through _exit on every path. A return would carry on with the rest of the
  // tests in a second process, and a plain exit could write out stdio buffers inherited from the
  // parent a second time.
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group. Giving up root in the test process itself could not be undone for the tests that
    // follow.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The child inherited the environment at the fork, so the variables the test case set apply
    // here as well.
    const std::string path = places::defaultLogFilePath();
    // A short or failed write turns into exit code 3, so a cut path is not taken for a result.
    const ssize_t written = ::write(fds[1], path.data(), path.size());
    ::_exit(written == static_cast<ssize_t>(path.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. While it held one open, read would never
  // report the end of the data and the loop below would hang.
  std::string path;
  char buffer[512];
  // A path longer than the buffer arrives in several reads, each appended; the loop stops at 0
  // (the child is done) or at -1 (an error).
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) path.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after the reading, so a child blocked on a full pipe could still finish. It also
  // reaps the child.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Whatever was read counts only if the child ended normally with code 0; death by a signal is
  // treated as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return path;
}

TEST(DefaultLogPath, FollowsProgramDataThenTheUsersStateFolder) {
  // In env, nullopt marks a variable the case wants absent, which differs from one that is set but
  // blank.
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;
  };
  // The cases walk down the order of precedence: ProgramData, then XDG_STATE_HOME, then HOME with
  // .local/state added. A value that is blank (ProgramData " \t") or relative (XDG_STATE_HOME
  // "state") is passed over for the next one; with HOME=/home/u the latter ends in
  // /home/u/.local/state.
  const Case cases[] = {
      {"ProgramData wins",
       {{"ProgramData", "/data"}, {"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}},
       "/data/tez-log-rotation/tez-log-rotation.log"},
      {"ProgramData with a trailing slash", {{"ProgramData", "/data/"}}, "/data/tez-log-rotation/tez-log-rotation.log"},
      {"blank ProgramData is ignored",
       {{"ProgramData", " \t"}, {"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}},
       "/state/tez-log-rotation/tez-log-rotation.log"},
      {"absolute XDG_STATE_HOME",
       {{"ProgramData", std::nullopt}, {"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}},
       "/state/tez-log-rotation/tez-log-rotation.log"},
      {"relative XDG_STATE_HOME falls back to HOME",
       {{"ProgramData", std::nullopt}, {"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}},
       "/home/u/.local/state/tez-log-rotation/tez-log-rotation.log"},
      {"no XDG_STATE_HOME",
       {{"ProgramData", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", "/home/u"}},
       "/home/u/.local/state/tez-log-rotation/tez-log-rotation.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This has to be in place before the path is computed, since a forked child sees the
    // environment as it is at that moment.
    EnvScope env(c.env);
    EXPECT_EQ(defaultPathAsUser(), c.expected);
  }
}

TEST(DefaultLogPath, RootUsesVarLogWithoutProgramData) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // XDG_STATE_HOME is set on purpose: the expected path shows that root does not follow it. The
  // function is called directly because defaultPathAsUser would give up root first.
  EnvScope env({{"ProgramData", std::nullopt}, {"XDG_STATE_HOME", "/state"}});
  EXPECT_EQ(places::defaultLogFilePath(), "/var/log/tez-log-rotation/tez-log-rotation.log");
}

TEST(LogPaths, NormalizeMakesRelativePathsAbsoluteAndClean) {
  // The expected values are built from the current folder, so the test passes wherever it is
  // started.
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Only relative input is cleaned. "/var/log/../x/app.log" keeps its "..", while
  // "./logs/../app.log" is joined to the current folder and reduced to app.log inside it.
  const Case cases[] = {
      {"absolute unchanged", "/var/log/../x/app.log", "/var/log/../x/app.log"},
      {"bare name", "app.log", cwd + "/app.log"},
      {"dots cleaned", "./logs/../app.log", cwd + "/app.log"},
      {"trailing slash dropped", "logs/", cwd + "/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeLogFilePath(c.input), c.expected);
  }
}

TEST(LogPaths, PidFileIsTheHiddenExtensionlessNameBesideTheLog) {
  struct Case {
    std::string log;
    std::string pid;
  };
  // Only the last extension goes, then a dot is put in front and ".pid" behind: "a.b.log" becomes
  // "a.b" and then ".a.b.pid". For ".log" the whole name counts as the extension, which leaves an
  // empty stem and "..pid". A dot in a folder name, as in /x.d/app, is no extension, and a
  // relative log path gives a relative PID path.
  const Case cases[] = {
      {"app.log", ".app.pid"},
      {"/var/log/x/app.log", "/var/log/x/.app.pid"},
      {"a.b.log", ".a.b.pid"},
      {"applog", ".applog.pid"},
      {".log", "..pid"},
      {"/x.d/app", "/x.d/.app.pid"},
      {"./logs/app.log", "logs/.app.pid"},
      {"/tez-log-rotation.log", "/.tez-log-rotation.pid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(computePIDPathFor(c.log), c.pid);
  }
}

TEST(LogPaths, ModeTextIsTheLsForm) {
  using fs::file_type;
  using fs::perms;
  // Takes the mode as the octal number chmod uses, special bits included.
  const auto p = [](unsigned bits) { return static_cast<perms>(bits); };
  EXPECT_EQ(modeText(file_type::regular, p(0640)), "-rw-r-----");
  EXPECT_EQ(modeText(file_type::regular, p(0666)), "-rw-rw-rw-");
  EXPECT_EQ(modeText(file_type::directory, p(0755)), "drwxr-xr-x");
  // The special bits replace the execute letter of their group: setuid with owner execute is "s",
  // setgid without group execute (02640) is a capital "S", and the sticky bit with execute for
  // others (01777) is "t".
  EXPECT_EQ(modeText(file_type::regular, p(04755)), "-rwsr-xr-x");
  EXPECT_EQ(modeText(file_type::regular, p(02640)), "-rw-r-S---");
  EXPECT_EQ(modeText(file_type::directory, p(01777)), "drwxrwxrwt");
  EXPECT_EQ(modeText(file_type::symlink, p(0777)), "lrwxrwxrwx");
}

TEST(EnsureLogDir, CreatesMissingFoldersAndFailsUnderAFile) {
  // New folders get their mode through the umask, so it is fixed here; otherwise the 0755 check
  // below would depend on the shell that started the test.
  const mode_t previous = ::umask(022);
  TempDir dir;
  // A bare name has no folder part, so there is nothing to create and the call succeeds.
  ASSERT_TRUE(ensureLogDir("bare.log", platform::realFileSystem()));
  ASSERT_TRUE(ensureLogDir((dir / "a" / "b" / "app.log").string(), platform::realFileSystem()));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(fs::status(dir / "a" / "b").permissions(), static_cast<fs::perms>(0755));
  EXPECT_TRUE(ensureLogDir((dir / "a" / "b" / "app.log").string(), platform::realFileSystem()));  // exists already

  writeFile(dir / "file", "x");
  const Status failed = ensureLogDir((dir / "file" / "sub" / "app.log").string(), platform::realFileSystem());
  ASSERT_FALSE(failed);
  // The error names the entry that stands in the way, not the whole path that was asked for.
  EXPECT_EQ(failed.error().text(), (dir / "file").string() + ": Not a directory");

  console::setColorEnabled(false);
  OutputCapture err(StdStream::err, dir / "stderr");
  EXPECT_FALSE(prepareLogDir((dir / "file" / "sub" / "app.log").string(), platform::realFileSystem()));
  // The whole output is compared, so the blank line after the message is part of the contract and
  // a second message would fail the test.
  EXPECT_EQ(err.finish(), " [ ✖  Error   ]  Cannot create the directory to write the log: " + (dir / "file").string() +
                              ": Not a directory\n\n");
  ::umask(previous);
}

TEST(WritePid, WritesTheProcessIdAndReplacesAnEarlierReadOnlyFile) {
  const mode_t previous = ::umask(022);
  TempDir dir;
  const auto pid = dir / "sub" / ".app.pid";
  const std::string expected = std::to_string(::getpid()) + "\n";
  ASSERT_TRUE(writePID(pid.string(), platform::realFileSystem()));
  EXPECT_EQ(readFile(pid), expected);
  // As with the folders, this mode holds because the umask was set to 022 above.
  EXPECT_EQ(fs::status(pid).permissions(), static_cast<fs::perms>(0644));

  // An earlier run left a longer, read-only file behind.
  writeFile(pid, "999999999999\nstale\n");
  // The old content is longer than the new, so an overwrite without truncation would leave a tail
  // behind. The read-only mode would stop an ordinary user from opening the file for writing.
  fs::permissions(pid, static_cast<fs::perms>(0444));
  ASSERT_TRUE(writePID(pid.string(), platform::realFileSystem()));
  EXPECT_EQ(readFile(pid), expected);
  // The replacement does not take over the 0444 of the old file.
  EXPECT_NE(fs::status(pid).permissions() & fs::perms::owner_write, fs::perms::none);

  // The exact list of names also catches a leftover temporary file under a name the test does not
  // know.
  EXPECT_EQ(namesIn(dir / "sub"), std::vector<std::string>{".app.pid"}) << "a temporary was left";

  writeFile(dir / "file", "x");
  // A regular file stands where the folder should be, so the folder for the PID file cannot be
  // made.
  EXPECT_FALSE(writePID((dir / "file" / ".app.pid").string(), platform::realFileSystem()));
  ::umask(previous);
}

// Someone who may write into the log's folder puts a link, FIFO, socket or
// folder at the PID file's name. Nothing is written through it, a FIFO never
// blocks the start, the entry stays as it was, and the run warns as for any
// PID file it cannot write and goes on.
TEST(WritePid, ALinkFifoOrFolderAtItsNameGivesTheWarningAndIsLeftAlone) {
  console::setColorEnabled(false);
  const Planted kinds[] = {Planted::symlinkToVictim, Planted::danglingLink, Planted::fifo, Planted::directory,
                           Planted::socket};
  for (const Planted kind : kinds) {
    SCOPED_TRACE(plantedName(kind));
    TempDir dir;
    const auto victim = dir / "root-only";
    writeFile(victim, "secret\n");
    const auto logs = dir / "logs";
    fs::create_directory(logs);
    const auto pid = logs / ".app.pid";
    ASSERT_TRUE(plant(kind, pid, victim));
    // symlink_status looks at the entry itself. status would follow a link, and a link replaced by
    // a regular file could go unnoticed.
    const fs::file_type plantedType = fs::symlink_status(pid).type();

    OutputCapture out(StdStream::out, dir / "stdout");
    OutputCapture err(StdStream::err, dir / "stderr");
    // This placeholder tells a call that never returned from one that returned an empty path.
    std::string pidToRemove = "<not returned>";
    // Opening a FIFO that has no peer can block forever; the helper turns such a hang into a
    // failed expectation.
    EXPECT_TRUE(finishesWithoutBlockingOn(
        pid, [&] { pidToRemove = writeStartupDiagnostics((logs / "app.log").string(), false, platform::realFileSystem()); }));
    const std::string printed = out.finish();
    const std::string errors = err.finish();

    // With false as the second argument, the notices that FreshLogHoldsTheStartupLinesInOrder
    // finds on standard output do not appear.
    EXPECT_EQ(printed, "");
    // The warning is expected twice on standard error: here in its console form, and below as a
    // fallback line, since this test installs no LogSystem to take the log's copy.
    EXPECT_NE(errors.find(" [ ⚠  Warning ]  Cannot write PID file: " + refusal(pid, kind) + "\n"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Fallback]:  [ Warning]  Cannot write PID file: " + refusal(pid, kind) + "\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(readFile(victim), "secret\n");
    // A create that followed a dangling link would bring its missing target into being.
    EXPECT_FALSE(fs::exists(victim.string() + ".absent"));
    EXPECT_EQ(fs::symlink_status(pid).type(), plantedType);
    // app.log is there although the PID file failed, which shows that the diagnostics went on to
    // the append test.
    EXPECT_EQ(namesIn(logs), (std::vector<std::string>{".app.pid", "app.log"})) << "a temporary was left";
    EXPECT_EQ(pidToRemove, "") << "the end of the run would remove what is not its PID file";
  }
}

TEST(WriteCheck, ProbeIsCreatedAndRemoved) {
  TempDir dir;
  ASSERT_TRUE(checkWritePermissions(dir.path().string(), platform::realFileSystem()));
  EXPECT_FALSE(fs::exists(dir / ".write-test"));
}

// A ".write-test" the check did not make (left by a killed run, or put
// there by someone else: a file, a folder, a link) stays as it is; the check
// probes under a name of its own and removes only that.
TEST(WriteCheck, ATakenProbeNameIsLeftAloneAndTheCheckStillPasses) {
  struct Case {
    const char* name;
    // The kinds of Planted cover only entries that are not plain files, so an empty optional
    // stands for the plain one.
    std::optional<Planted> kind;  // none: a regular file with data
  };
  const Case cases[] = {
      {"file left behind", std::nullopt},
      {"folder", Planted::directory},
      {"link to another file", Planted::symlinkToVictim},
      {"dangling link", Planted::danglingLink},
      {"FIFO", Planted::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto victim = dir / "root-only";
    writeFile(victim, "secret\n");
    const auto logs = dir / "logs";
    const auto probe = logs / ".write-test";
    fs::create_directory(logs);
    if (c.kind) {
      ASSERT_TRUE(plant(*c.kind, probe, victim));
    } else {
      writeFile(probe, "left behind");
    }
    const fs::file_type plantedType = fs::symlink_status(probe).type();

    OutputCapture out(StdStream::out, dir / "stdout");
    const Status checked = checkWritePermissions(logs.string(), platform::realFileSystem());
    const std::string printed = out.finish();

    EXPECT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(printed, "");
    // Only the planted entry may remain: the check's own probe has to be gone, whatever name it
    // used.
    EXPECT_EQ(namesIn(logs), std::vector<std::string>{".write-test"}) << "the probe was left";
    EXPECT_EQ(fs::symlink_status(probe).type(), plantedType);
    // The exists check keeps readFile from a missing file; that loss is already reported by the
    // list of names above.
    if (!c.kind && fs::exists(probe)) {
      EXPECT_EQ(readFile(probe), "left behind");
    }
    EXPECT_EQ(readFile(victim), "secret\n");
    EXPECT_FALSE(fs::exists(victim.string() + ".absent"));
  }
}

TEST(OpenLogFile, ReportsAnUnopenableLogAndAnUnwritableOne) {
  console::setColorEnabled(false);
  TempDir dir;
  const auto victim = dir / "root-only";
  writeFile(victim, "secret\n");
  // The target is an ordinary file that exists, so the link itself is the only reason for the
  // refusal expected below.
  fs::create_symlink(victim, dir / "linked.log");
  struct Case {
    const char* name;
    std::string path;
    std::string cause;  // the line under the error, naming why
  };
  const Case cases[] = {
      {"folder missing", (dir / "missing" / "app.log").string(), ": No such file or directory"},
      {"link at the log path", (dir / "linked.log").string(), ": is a symbolic link, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileWriter writer(c.path, platform::realFileSystem());
    OutputCapture err(StdStream::err, dir / "stderr");
    EXPECT_FALSE(openLogFile(writer));
    const std::string errors = err.finish();
    // The text is searched for, not compared whole, because the fallback line checked next goes to
    // the same stream.
    EXPECT_NE(errors.find("\n [ ✖  Error   ]  Cannot write to log: " + c.path +
                          ". Try to run as admin (or sudo).\n                 cannot open " + c.path + c.cause +
                          "\n                 Check permissions and path\n\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(
        errors.find("Fallback]:  [ Error  ]  Cannot write to log: " + c.path + ". Try to run as admin (or sudo).\n"),
        std::string::npos)
        << errors;
  }
  EXPECT_EQ(readFile(victim), "secret\n");
  {
    tez::testing::HookedFileSystem ops;
    ops.onWriteAll = [](int fd, const void* data, std::size_t size) -> platform::SysStatus {
      // Only writes that carry data fail, as on a full disk. The file still opens, so openLogFile
      // gets past the first kind of failure and reports the write error instead.
      if (size != 0) return std::unexpected(ENOSPC);
      return platform::realFileSystem().writeAll(fd, data, size);
    };
    const std::string path = (dir / "full.log").string();
    FileWriter writer(path, ops);
    OutputCapture err(StdStream::err, dir / "stderr2");
    EXPECT_FALSE(openLogFile(writer));
    // Here the whole output is compared: unlike the open failure above, this one gives no fallback
    // line.
    EXPECT_EQ(err.finish(), " [ ✖  Error   ]  Cannot write to log file: write failed: " + path +
                                ": No space left on device\n                 Check permissions\n\n");
  }
}

std::string runStartMarker() {
  // The result is two line ends, a row of 84 full blocks, a row of 84 triangles and two more line
  // ends. FreshLogHoldsTheStartupLinesInOrder builds the same rows by hand, so a change of width
  // has to be made in both places.
  std::string marker = "\n\n";
  for (int i = 0; i < 84; ++i) marker += "█";
  marker += "\n";
  for (int i = 0; i < 84; ++i) marker += "▼";
  return marker + "\n\n";
}

// The whole start-up of the log on a fresh path, as the run driver does it.
TEST(LogStartup, FreshLogHoldsTheStartupLinesInOrder) {
  console::setColorEnabled(false);
  const mode_t previous = ::umask(022);
  TempDir dir;
  const std::string logPath = (dir / "logs" / "tez-log-rotation.log").string();
  ASSERT_TRUE(prepareLogDir(logPath, platform::realFileSystem()));
  // The empty rotation hook keeps the log in one file, so its lines can be counted.
  LogSystem system(logPath, 200, {}, platform::realFileSystem());
  // From here on logged messages go to this log. Installed later, the command line would miss the
  // file and the expected lines would not match.
  system.installAsBackend();
  ASSERT_TRUE(openLogFile(system.fileWriter()));
  logCommandLine(runStartMarker(), {"/usr/bin/tez-log-rotation", "-t", "--verbose"});
  // The capture starts after the command line is logged, so both streams hold only what the
  // diagnostics print.
  OutputCapture out(StdStream::out, dir / "stdout");
  OutputCapture err(StdStream::err, dir / "stderr");
  const std::string pidPath = writeStartupDiagnostics(logPath, true, platform::realFileSystem());
  const std::string printed = out.finish();
  const std::string errors = err.finish();
  // Messages pass through a queue, so the log is shut down before its file is read; an earlier
  // read could miss the last lines.
  system.shutdown();
  ::umask(previous);

  const std::string expectedPid = (dir / "logs" / ".tez-log-rotation.pid").string();
  EXPECT_EQ(pidPath, expectedPid);
  EXPECT_EQ(readFile(pidPath), std::to_string(::getpid()) + "\n");

  const auto lines = fileLines(logPath);
  ASSERT_EQ(lines.size(), 14u) << readFile(logPath);
  std::vector<std::string> texts;
  // The last two lines carry the start time as their stamp and are compared whole further down.
  // With 14 lines, i runs from 0 to 11 and gives 12 texts.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const auto text = stampedText(lines[i]);
    ASSERT_TRUE(text.has_value()) << lines[i];
    texts.push_back(*text);
  }
  std::string full;
  for (int i = 0; i < 84; ++i) full += "█";
  std::string down;
  for (int i = 0; i < 84; ++i) down += "▼";
  const std::vector<std::string> head = {
      "", "", "", full, down, "", " [ Info   ]  Full cmd: /usr/bin/tez-log-rotation -t --verbose",
      " [ Info   ]  Args only: -t --verbose", " [ Info   ]  PID file written: " + expectedPid,
      " [ Info   ]  Log file path: " + logPath};
  // The first ten texts are fixed; the size line at index 10 needs a pattern of its own.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 10), head);
  // The size depends on how much the writer has written when the file is
  // examined, which races with the queue by design.
  EXPECT_TRUE(std::regex_match(texts[10], std::regex(R"( \[ Info   \]  Log file exists,  size: [0-9.]+ (bytes|KB) ,  mode: -rw-r----- \(0640\))")))
      << texts[10];
  EXPECT_EQ(texts[11], "");
  EXPECT_EQ(lines[12], "[" + startTimeText() + "]:  [ Info   ]  Successfully wrote to log file");
  // The last entry is an empty message, so only the stamp, the colon and one space remain.
  EXPECT_EQ(lines[13], "[" + startTimeText() + "]: ");

  EXPECT_EQ(printed, " [ ℹ  Info    ]  PID file written: " + expectedPid + "\n [ ℹ  Info    ]  Log file path: " + logPath + "\n");
  // The size and success notices go to standard error, while the two path notices go to standard
  // output. The console form has one space before "mode" where the log line has two, so the two
  // patterns cannot be shared.
  EXPECT_TRUE(std::regex_match(
      errors, std::regex(R"( \[ ℹ  Info    \]  Log file exists,  size: [0-9.]+ (bytes|KB) , mode: -rw-r----- \(0640\)\n)"
                         R"( \[ ℹ  Info    \]  Successfully wrote to log file\n)")))
      << errors;
}

// The log path is swapped for a link after the writer opened the log: the
// independent append test of the start-up refuses it and writes nothing
// through it.
TEST(LogStartup, AppendTestRefusesALinkAtTheLogPath) {
  console::setColorEnabled(false);
  TempDir dir;
  const auto victim = dir / "root-only";
  writeFile(victim, "secret\n");
  const auto logPath = dir / "app.log";
  fs::create_symlink(victim, logPath);
  OutputCapture out(StdStream::out, dir / "stdout");
  OutputCapture err(StdStream::err, dir / "stderr");
  // The link is in place before the call and no writer has the log open, so the append test meets
  // the link directly.
  writeStartupDiagnostics(logPath.string(), false, platform::realFileSystem());
  out.finish();
  const std::string errors = err.finish();
  EXPECT_NE(errors.find(" [ ⚠  Warning ]  Cannot open log file: " + refusal(logPath, Planted::symlinkToVictim) + "\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(readFile(victim), "secret\n");
}

TEST(LogStartup, DiagnosticsWarnAndGoOnWhenTheLogCannotBeExamined) {
  console::setColorEnabled(false);
  TempDir dir;
  writeFile(dir / "file", "x");
  // The log path runs through a regular file: no PID file, no status, no
  // append test; each gives a warning and nothing stops.
  const std::string logPath = (dir / "file" / "app.log").string();
  OutputCapture out(StdStream::out, dir / "stdout");
  OutputCapture err(StdStream::err, dir / "stderr");
  writeStartupDiagnostics(logPath, false, platform::realFileSystem());
  const std::string printed = out.finish();
  const std::string errors = err.finish();
  EXPECT_EQ(printed, "");
  // The PID file error names the regular file that blocks the folder; the errors from examining
  // and opening the log name the full log path. Both end in the same reason.
  const std::string cause = (dir / "file").string() + ": Not a directory";
  EXPECT_NE(errors.find(" [ ⚠  Warning ]  Cannot write PID file: " + cause + "\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Fallback]:  [ Warning]  Cannot write PID file: " + cause + "\n"), std::string::npos);
  EXPECT_NE(errors.find(" [ ⚠  Warning ]  Log file stat error: " + logPath + ": Not a directory\n"),
            std::string::npos);
  EXPECT_NE(errors.find(" [ ⚠  Warning ]  Cannot open log file: " + logPath + ": Not a directory\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tez::applog
