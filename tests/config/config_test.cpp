// SPDX-License-Identifier: Apache-2.0
#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/places.h"
#include "console/color.h"
#include "platform/system.h"
#include "support/env_scope.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::config {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Strings = std::vector<std::string>;
using testing::CaptureTarget;
using testing::EnvScope;
using testing::OutputCapture;
using tez::testing::StdStream;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// ---- Process-state guards: every test leaves the environment, the working
// directory, the umask, the colour switch and standard error as it found them.

class ScopedCwd {
 public:
  // old_ is filled in the initialiser list, before the body changes directory, so it holds the
  // directory the test started in. If dir does not exist, current_path throws, the destructor does
  // not run and the working directory stays as it was.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  // A copy would put the old directory back a second time, at whatever moment the copy happened to
  // be destroyed.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// Undoes a change of process state at the end of the scope.
class ScopeExit {
 public:
  // The callable must not be empty: the destructor calls it without a check, and an empty
  // std::function would throw from a destructor and end the process.
  explicit ScopeExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~ScopeExit() { undo_(); }
  // Deleting the copy also leaves the class without a move. Helpers such as scopedUmask can still
  // return one by value, because C++17 builds the returned temporary directly in the caller's
  // variable and the undo runs once.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> undo_;
};

// A umask of 022 for the scope, so files the test writes are 0644 and pass
// the configuration file's trust check whatever umask the tests run under.
ScopeExit scopedUmask(mode_t mask) {
  // umask sets the new mask and hands back the old one in a single call. The lambda keeps old by
  // value, since this function has returned long before the undo runs.
  const mode_t old = ::umask(mask);
  return ScopeExit([old] { ::umask(old); });
}

// Works like scopedUmask for the colour switch. The old setting is read before the new one is
// made, so nested scopes unwind to the value the outer one had set.
ScopeExit scopedColor(bool on) {
  const bool old = console::colorEnabled();
  console::setColorEnabled(on);
  return ScopeExit([old] { console::setColorEnabled(old); });
}

// A temporary ProgramData, HOME and working directory, so the search places
// are the test's own.
class Places {
 public:
  // The root is made canonical because the system reports the working directory with links
  // resolved; a temporary folder reached through a link would otherwise be spelled differently
  // from cwdFile(). The comma expression for cwd_ creates the folder first, since changing into a
  // missing folder throws.
  Places()
      : root_(fs::canonical(tmp_.path())),
        programData_("ProgramData", (root_ / "pd").string()),
        home_("HOME", (root_ / "home").string()),
        cwd_((fs::create_directories(root_ / "cwd"), root_ / "cwd")),
        umask_(scopedUmask(022)) {}

  const fs::path& root() const { return root_; }
  // The constructor makes only the cwd folder. The three files, and the pd and home trees, are
  // absent until a test writes them, so a new Places stands for a machine without a configuration
  // in these spots.
  fs::path programDataFile() const { return root_ / "pd/tez-log-rotation/tez-log-rotation.json"; }
  fs::path homeFile() const { return root_ / "home/.config/tez-log-rotation/tez-log-rotation.json"; }
  fs::path cwdFile() const { return root_ / "cwd/tez-log-rotation.json"; }

 private:
  // The declaration order matters: members are built from top to bottom, and root_ needs tmp_,
  // while the guards below need root_. They are destroyed in reverse, so the test leaves the
  // working directory and restores the environment before the temporary folder goes.
  TempDir tmp_;
  fs::path root_;
  EnvScope programData_;
  EnvScope home_;
  ScopedCwd cwd_;
  ScopeExit umask_;
};

// The default log path is fixed at the first loadDefaults call; make that
// call before any test changes the environment.
class PrimeDefaults : public ::testing::Environment {
 public:
  // GoogleTest runs this once before the first test. The result is dropped because the call
  // matters only for fixing the log path; if the first call came under a Places, later comparisons
  // would see a path inside a temporary folder.
  void SetUp() override { static_cast<void>(loadDefaults()); }
};
// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may delete it. The variable exists
// to make the call run and is not read, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kPrimeDefaults = ::testing::AddGlobalTestEnvironment(new PrimeDefaults);

// The defaults with the two machine-dependent values pinned.
Config fixedDefaults() {
  Config config = loadDefaults();
  // This path and the worker count of 4 also stand literally in kGolden below, so a change here
  // needs the same change there.
  config.LogFilePath = "/var/log/tez-log-rotation/tez-log-rotation.log";
  config.WorkerCount = 4;
  return config;
}

// Builds one member line of the encoded text, with its two-space indent, trailing comma and
// newline. The value goes in as given, so it must already be JSON: line("CompressFileTypes", "[]")
// gives the key, a colon and []. The last member, RotateCompress, has no comma after it and cannot
// be matched this way.
std::string line(std::string_view key, std::string_view value) { return fmt::format("  \"{}\": {},\n", key, value); }

// ---- Defaults ----

TEST(DefaultWorkerCount, HalvesProcessorsWithinOneToSixteen) {
  // The expected value is half the processors, rounded down and held between 1 and 16. One
  // processor gives 0 and is raised to 1, 9 gives 4, 32 gives exactly 16, and 40 gives 20 and is
  // cut to 16.
  const std::pair<int, std::int64_t> cases[] = {{1, 1}, {2, 1}, {3, 1}, {8, 4}, {9, 4}, {32, 16}, {33, 16}, {40, 16}};
  for (const auto& [processors, expected] : cases) {
    SCOPED_TRACE(processors);
    EXPECT_EQ(workerCountForProcessors(processors), expected);
  }
  // The processor count of the machine is not known here, so the default is checked against the
  // tested function instead of a fixed number.
  EXPECT_EQ(defaultWorkerCount(), workerCountForProcessors(platform::logicalProcessorCount()));
}

TEST(LoadDefaults, HoldsTheDefaultTable) {
  const Config d = loadDefaults();
  EXPECT_EQ(d.LogsDir, "/remote-logs");
  // The log path and the worker count depend on the machine, so these two are compared with the
  // functions that compute them, while the other fields are compared with literals.
  EXPECT_EQ(d.LogFilePath, places::defaultLogFilePath());
  EXPECT_EQ(d.CompressMethod, "gzip");
  EXPECT_EQ(d.CompressLevel, 9);
  EXPECT_EQ(d.CompressAfterDays, 2);
  EXPECT_EQ(d.DeleteAfterDays, 365);
  EXPECT_EQ(d.WorkerCount, defaultWorkerCount());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(d.CompressFileTypes, (Strings{".log", ".csv", ".txt", ".out", ".bak"}));
  EXPECT_EQ(d.DeleteFileTypes, (Strings{".log", ".csv", ".txt", ".out", ".bak", ".gz", ".zst", ".lz4", ".zip"}));
  EXPECT_EQ(d.OverlapPolicy, "compress_wins");
  EXPECT_EQ(d.PostCompressDeleteDays, 0);
  EXPECT_EQ(d.RotateSizeMB, 10);
  EXPECT_EQ(d.RotateMaxBackups, 10);
  EXPECT_EQ(d.RotateMaxAgeDays, 90);
  EXPECT_TRUE(d.RotateCompress);
}

// The first record's lists are changed before the second call. If the calls shared storage, the
// second would show 6 and 0 entries where 5 and 9 are expected.
TEST(LoadDefaults, LogPathIsFixedOnceAndListsAreEachCallsOwn) {
  Config first = loadDefaults();
  first.CompressFileTypes.push_back(".extra");
  first.DeleteFileTypes.clear();
  {
    // The log path was fixed before the tests began, so a new ProgramData must not move it, even
    // for a call made while the variable holds another folder.
    EnvScope programData("ProgramData", "/elsewhere");
    const Config second = loadDefaults();
    EXPECT_EQ(second.CompressFileTypes.size(), 5u);
    EXPECT_EQ(second.DeleteFileTypes.size(), 9u);
    EXPECT_EQ(second.LogFilePath, first.LogFilePath);
  }
}

// ---- Writing ----

TEST(EncodeConfig, WritesTheExactLayout) {
  // The comparison is byte for byte: member order, two-space indent, one list entry per line and
  // no newline after the closing brace. Adding, renaming or moving a field in the encoder means
  // editing this text.
  constexpr std::string_view kGolden = R"json({
  "LogsDir": "/remote-logs",
  "LogFilePath": "/var/log/tez-log-rotation/tez-log-rotation.log",
  "CompressMethod": "gzip",
  "CompressLevel": 9,
  "CompressAfterDays": 2,
  "DeleteAfterDays": 365,
  "WorkerCount": 4,
  "CompressFileTypes": [
    ".log",
    ".csv",
    ".txt",
    ".out",
    ".bak"
  ],
  "DeleteFileTypes": [
    ".log",
    ".csv",
    ".txt",
    ".out",
    ".bak",
    ".gz",
    ".zst",
    ".lz4",
    ".zip"
  ],
  "OverlapPolicy": "compress_wins",
  "PostCompressDeleteDays": 0,
  "RotateSizeMB": 10,
  "RotateMaxBackups": 10,
  "RotateMaxAgeDays": 90,
  "RotateCompress": true
})json";
  EXPECT_EQ(encodeConfig(fixedDefaults()), kGolden);
}

TEST(EncodeConfig, EscapesTextsAndWritesEmptyListsInline) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"html characters", "a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"backslash and quote", R"(C:\logs\"x")", R"("C:\\logs\\\"x\"")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"delete and non-ASCII stay raw", "\x7f\xc3\xa9\xf0\x9f\x93\x81", "\"\x7f\xc3\xa9\xf0\x9f\x93\x81\""},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"stray byte", "a\xff" "b", R"("a\ufffdb")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"cut-off sequence at the end", "\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    config.LogsDir = c.text;
    const std::string text = encodeConfig(config);
    // The search covers the whole line, from the indent to the comma, so a value with extra text
    // before or after the expected form fails too.
    EXPECT_NE(text.find(line("LogsDir", c.written)), std::string::npos) << text;
  }
  // An empty list stays on the member's own line as [], whereas a filled one is spread over
  // several lines.
  Config empty = fixedDefaults();
  empty.CompressFileTypes.clear();
  EXPECT_NE(encodeConfig(empty).find(line("CompressFileTypes", "[]")), std::string::npos);
}

TEST(EncodeConfig, DecodesBackToTheSameRecord) {
  Config config = fixedDefaults();
  // The s suffix makes a std::string of the full literal. Without it the text would be built from
  // a C string and end at the embedded NUL, and the words after it would go untested.
  config.LogsDir = "C:\\logs <&> \"quoted\"\n\ttab \xc3\xa9 \xe2\x80\xa8 \0 end"s;
  config.LogFilePath = "";
  // The two limits show that integers pass through as 64-bit values; a detour through a double
  // would not keep INT64_MAX, which a double cannot hold exactly.
  config.CompressLevel = INT64_MIN;
  config.DeleteAfterDays = INT64_MAX;
  config.PostCompressDeleteDays = -3;
  config.CompressFileTypes = {};
  config.DeleteFileTypes = {"", " .LOG ", "log"};
  config.RotateCompress = false;
  // Decoding starts from the defaults, which differ from config in the fields set above. Equality
  // afterwards shows that an empty text, an empty list and a false were really written and read,
  // not merely skipped.
  Config decoded = loadDefaults();
  ASSERT_TRUE(decodeConfig(decoded, encodeConfig(config)));
  EXPECT_EQ(decoded, config);
}

// ---- Reading ----

TEST(DecodeConfig, AppliesMembersInDocumentOrder) {
  // expect makes the same change in code that the JSON should make, and it is applied to a second
  // copy of the defaults. Fields it does not touch must keep their default values after decoding.
  struct Case {
    const char* name;
    std::string json;
    std::function<void(Config&)> expect;
  };
  // Keys match by Unicode case folding: the bytes E2 84 AA are the Kelvin sign U+212A, which folds
  // to k, and C5 BF is the long s U+017F, which folds to s. The long s literal is split before Dir
  // because D is a hex digit and would be drawn into the escape.
  const Case cases[] = {
      {"lower-case key", R"({"logsdir": "/data"})", [](Config& c) { c.LogsDir = "/data"; }},
      {"upper-case key", R"({"COMPRESSLEVEL": 3})", [](Config& c) { c.CompressLevel = 3; }},
      {"kelvin sign folds to k", "{\"RotateMaxBac\xe2\x84\xaaups\": 3}", [](Config& c) { c.RotateMaxBackups = 3; }},
      {"long s folds to s", "{\"Log\xc5\xbf" "Dir\": \"/x\"}", [](Config& c) { c.LogsDir = "/x"; }},
      {"unknown keys ignored, their nested values too",
       R"({"Nope": {"LogsDir": "bad", "x": [1, {"CompressLevel": null}]}, "Other": [[], {}], "RotateCompress": false})",
       [](Config& c) { c.RotateCompress = false; }},
      {"exact duplicate key: the later wins", R"({"LogsDir": "a", "LogsDir": "b"})",
       [](Config& c) { c.LogsDir = "b"; }},
      {"case variants: the later wins", R"({"LOGSDIR": "b", "logsdir": "a"})", [](Config& c) { c.LogsDir = "a"; }},
      {"list then null: empty", R"({"CompressFileTypes": [".a"], "compressfiletypes": null})",
       [](Config& c) { c.CompressFileTypes = {}; }},
      {"null then list: the list", R"({"CompressFileTypes": null, "CompressFileTypes": [".a"]})",
       [](Config& c) { c.CompressFileTypes = {".a"}; }},
      {"null keeps text, integer and boolean",
       R"({"LogsDir": null, "CompressLevel": null, "RotateCompress": null})", [](Config&) {}},
      {"null empties a list", R"({"DeleteFileTypes": null})", [](Config& c) { c.DeleteFileTypes = {}; }},
      {"a list replaces the whole list", R"({"DeleteFileTypes": [".x"]})",
       [](Config& c) { c.DeleteFileTypes = {".x"}; }},
      {"an empty list", R"({"CompressFileTypes": []})", [](Config& c) { c.CompressFileTypes = {}; }},
      {"texts taken as written", R"({"CompressFileTypes": [" .LOG ", "log", ""], "OverlapPolicy": " Skip "})",
       [](Config& c) {
         // Decoding keeps spaces, case and empty entries as written. Trimming and lower-casing the
         // policy is the job of normalizeConfig, and extension lists are cleaned by normalizeExts.
         c.CompressFileTypes = {" .LOG ", "log", ""};
         c.OverlapPolicy = " Skip ";
       }},
      {"escapes decoded", R"({"LogsDir": "C:\\logs\u003c\n\u00e9"})",
       [](Config& c) { c.LogsDir = "C:\\logs<\n\xc3\xa9"; }},
      {"integers at the 64-bit limits",
       R"({"CompressAfterDays": -9223372036854775808, "DeleteAfterDays": 9223372036854775807, "WorkerCount": -0})",
       [](Config& c) {
         // These are the smallest and largest 64-bit values; one step beyond either is refused in
         // the next test. The -0 in this row counts as the integer 0.
         c.CompressAfterDays = INT64_MIN;
         c.DeleteAfterDays = INT64_MAX;
         c.WorkerCount = 0;
       }},
      {"white space around the object", " \n\t{ }\r\n ", [](Config&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config expected = fixedDefaults();
    c.expect(expected);
    Config config = fixedDefaults();
    const Status decoded = decodeConfig(config, c.json);
    // Printing the error text names the cause when a valid document is refused. ASSERT ends the
    // whole test, so rows after the failing one do not run.
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(config, expected);
  }
}

TEST(DecodeConfig, RejectsWrongKindsAndInvalidJsonLeavingTheRecordAlone) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // a piece of the error text
  };
  // An integer is judged by how it is written: 5.0 and 1e2 are refused although both are whole
  // numbers. 9223372036854775808 is one above the 64-bit maximum, and the value above uint64 gets
  // the same range message. The NUL row gives its length of 3 so that the NUL is part of the
  // input.
  const Case cases[] = {
      {"text for an integer", R"({"CompressLevel": "9"})", "CompressLevel: expected an integer, got a string"},
      {"5.0 is not an integer", R"({"CompressLevel": 5.0})", "CompressLevel: expected an integer, got the number 5.0"},
      {"fraction", R"({"CompressLevel": 5.5})", "got the number 5.5"},
      {"exponent", R"({"WorkerCount": 1e2})", "WorkerCount: expected an integer, got the number 1e2"},
      {"above int64", R"({"RotateSizeMB": 9223372036854775808})",
       "RotateSizeMB: 9223372036854775808 is out of range for a 64-bit integer"},
      {"above uint64", R"({"RotateSizeMB": 18446744073709551616})", "18446744073709551616 is out of range"},
      {"below int64", R"({"RotateSizeMB": -9223372036854775809})", "-9223372036854775809 is out of range"},
      {"number for a text", R"({"LogsDir": 5})", "LogsDir: expected a string, got a number"},
      {"object for a text", R"({"LogsDir": {}})", "LogsDir: expected a string, got an object"},
      {"boolean for an integer", R"({"WorkerCount": true})", "WorkerCount: expected an integer, got a boolean"},
      {"list for an integer", R"({"WorkerCount": [1]})", "WorkerCount: expected an integer, got a list"},
      {"number for a boolean", R"({"RotateCompress": 1})", "RotateCompress: expected true or false, got a number"},
      {"text for a boolean", R"({"RotateCompress": "true"})", "expected true or false, got a string"},
      {"text for a list", R"({"CompressFileTypes": ".log"})",
       "CompressFileTypes: expected a list of strings, got a string"},
      {"object for a list", R"({"CompressFileTypes": {}})", "expected a list of strings, got an object"},
      {"number in a list", R"({"DeleteFileTypes": [".log", 5]})",
       "DeleteFileTypes: expected a list of strings, got a number"},
      {"null in a list", R"({"DeleteFileTypes": [".log", null]})", "expected a list of strings, got null"},
      {"list in a list", R"({"DeleteFileTypes": [[".log"]]})", "expected a list of strings, got a list"},
      {"a bad member after good ones",
       R"({"LogsDir": "/new", "CompressFileTypes": [".x"], "DeleteFileTypes": [], "CompressLevel": "bad"})",
       "CompressLevel"},
      {"top-level list", "[]", "the file must hold one JSON object, not a list"},
      {"top-level null", "null", "not null"},
      {"top-level text", R"("x")", "not a string"},
      {"empty text", "", "invalid JSON"},
      {"white space only", " \n ", "invalid JSON"},
      {"two objects", "{} {}", "invalid JSON"},
      {"text after the object", "{}x", "invalid JSON"},
      {"NUL after the object", std::string("{}\0", 3), "invalid JSON"},
      {"byte-order mark", "\xef\xbb\xbf{}", "byte-order mark"},
      {"line comment", "// settings\n{}", "invalid JSON"},
      {"block comment inside", R"({/* c */"LogsDir": "a"})", "invalid JSON"},
      {"trailing comma", R"({"LogsDir": "a",})", "invalid JSON"},
      {"unterminated object", R"({"LogsDir": "a")", "invalid JSON"},
      {"single quotes", R"({'LogsDir': 'a'})", "invalid JSON"},
      {"ill-formed UTF-8 in a text", "{\"LogsDir\": \"\xff\"}", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    const Status decoded = decodeConfig(config, c.json);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().text().find(c.error), std::string::npos) << decoded.error().text();
    // The record must be untouched after a failure. The row with a bad member after good ones
    // tests this hardest: LogsDir and both lists are read before CompressLevel fails, and none of
    // them may show in config.
    EXPECT_EQ(config, fixedDefaults());
  }
}

TEST(LoadConfigFile, ReadsTheFileOrNamesItInTheError) {
  TempDir tmp;
  // This test does not use Places, so it sets the mask itself. Under a umask of 002, for example,
  // the files could come out as 0664 and be refused for group write before their content is looked
  // at.
  const ScopeExit restoreMask = scopedUmask(022);
  const fs::path good = tmp / "good.json";
  const fs::path bad = tmp / "bad.json";
  writeFile(good, R"({"LogsDir": "/data", "DeleteFileTypes": [".x"]})");
  writeFile(bad, R"({"LogsDir": "/data", "CompressFileTypes": [".x"], "CompressLevel": "high"})");
  // A folder with a file's name: it exists and can be looked up, so the failure comes from its
  // kind and not from a missing path.
  fs::create_directories(tmp / "folder.json");

  Config config = fixedDefaults();
  ASSERT_TRUE(loadConfigFile(config, good.string(), platform::realFileSystem()));
  EXPECT_EQ(config.LogsDir, "/data");
  EXPECT_EQ(config.DeleteFileTypes, Strings{".x"});

  struct Case {
    const char* name;
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", tmp / "missing.json", (tmp / "missing.json").string() + ": No such file or directory"},
      {"a folder", tmp / "folder.json", (tmp / "folder.json").string() + ": Is a directory"},
      {"a decoding error", bad,
       bad.string() + ": CompressLevel: expected an integer, got a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config untouched = fixedDefaults();
    const Status loaded = loadConfigFile(untouched, c.path.string(), platform::realFileSystem());
    ASSERT_FALSE(loaded);
    // The full text is compared here, unlike in the decoding tests: the path, a colon, then the
    // system's reason or the decoder's message.
    EXPECT_EQ(loaded.error().text(), c.error);
    EXPECT_EQ(untouched, fixedDefaults());
  }
}

constexpr std::size_t kMiB = 1024 * 1024;
// The number appears again as "uid 12345" in the refusal texts of two tests, so change them
// together. Only root can give a file to this id, and the rows that do so are skipped for other
// users.
constexpr uid_t kOtherId = 12345;

// A valid configuration of exactly the given size: one member, then spaces.
std::string configOfSize(std::size_t size) {
  // JSON allows white space after the object, so the padding changes the size and not the meaning.
  // The object takes 23 bytes; a smaller size would cut it off, while 1 MiB adds 1048553 spaces.
  std::string text = R"({"LogsDir": "/trusted"})";
  text.resize(size, ' ');
  return text;
}

TEST(LoadConfigFile, TrustsOnlyAFileNobodyButRootOrTheUserCanWrite) {
  // Only root may give a file to another owner or to a group the user is not in, so this decides
  // which rows can be set up.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t mode;
    std::optional<uid_t> owner;  // chown to this uid (root only)
    std::optional<gid_t> group;  // chown to this gid (root only)
    bool viaLink;                // the path given is a link to the file
    std::string refusal;         // after "<path>: "; empty: the file is read
  };
  // The refusal goes on with the mode as four octal digits and a closing bracket, which the rows
  // append.
  const std::string writable = "refusing a configuration file writable by group or others (mode ";
  const Case cases[] = {
      {"0644", 0644, {}, {}, false, ""},
      {"0600", 0600, {}, {}, false, ""},
      {"read-only 0400", 0400, {}, {}, false, ""},
      {"another group without group write", 0644, {}, kOtherId, false, ""},
      {"a link to a 0644 file (the link's own 0777 does not count)", 0644, {}, {}, true, ""},
      {"world-writable 0666", 0666, {}, {}, false, writable + "0666)"},
      {"group-writable 0620", 0620, {}, {}, false, writable + "0620)"},
      {"others-writable 0602", 0602, {}, {}, false, writable + "0602)"},
      {"a link to a 0666 file", 0666, {}, {}, true, writable + "0666)"},
      {"another owner", 0644, kOtherId, {}, false,
       "refusing a configuration file owned by uid 12345 (not root or the user running the program)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that cannot be set up are passed over and the loop goes on, so a run without root still
    // checks the modes and links.
    if ((c.owner || c.group) && !root) continue;  // chown to another id needs root
    TempDir tmp;
    const fs::path file = tmp / "file.json";
    writeFile(file, R"({"LogsDir": "/trusted"})");
    // chmod ignores the umask, so the file gets exactly the mode of the row. That is why this test
    // needs no scopedUmask.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.owner || c.group) {
      // For chown, an id of -1 means "leave this one as it is". A row that names only a group
      // therefore keeps the owner, and the other way round.
      const uid_t keepOwner = static_cast<uid_t>(-1);
      const gid_t keepGroup = static_cast<gid_t>(-1);
      ASSERT_EQ(::chown(file.c_str(), c.owner.value_or(keepOwner), c.group.value_or(keepGroup)), 0);
    }
    // The loader gets the link's path when viaLink is set, while the mode was set on the target.
    // Both link rows show that the target's mode decides: 0644 is read and 0666 is refused.
    fs::path given = file;
    if (c.viaLink) {
      given = tmp / "link.json";
      fs::create_symlink(file, given);
    }
    Config config = fixedDefaults();
    const Status loaded = loadConfigFile(config, given.string(), platform::realFileSystem());
    if (c.refusal.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(config.LogsDir, "/trusted");
    } else {
      ASSERT_FALSE(loaded);
      // The message names the path that was passed in, so for a link it shows the link and not its
      // target.
      EXPECT_EQ(loaded.error().text(), given.string() + ": " + c.refusal);
      EXPECT_EQ(config, fixedDefaults());
    }
  }
}

TEST(LoadConfigFile, RefusesAFileLargerThanOneMiB) {
  struct Case {
    const char* name;
    std::size_t size;
    bool refused;
  };
  // The limit itself is still allowed: 1048576 bytes load and 1048577 are refused.
  const Case cases[] = {
      {"exactly 1 MiB", kMiB, false},
      {"one byte more", kMiB + 1, true},
      {"2 MiB", 2 * kMiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "big.json";
    writeFile(file, configOfSize(c.size));
    // The mode is fixed so that the write check passes under any umask and the size is the only
    // thing that can cause a refusal.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    Config config = fixedDefaults();
    const Status loaded = loadConfigFile(config, file.string(), platform::realFileSystem());
    if (c.refused) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text(), file.string() + ": configuration file larger than 1 MiB");
      EXPECT_EQ(config, fixedDefaults());
    } else {
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(config.LogsDir, "/trusted");
    }
  }
}

TEST(LoadConfigFile, RefusesAHugeFileWithoutReadingIt) {
  // A sparse file costs no disk; reading it whole would raise the process's
  // peak memory by its size.
  constexpr off_t kHuge = 256 * static_cast<off_t>(kMiB);
  TempDir tmp;
  const fs::path file = tmp / "huge.json";
  writeFile(file, "{}");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Growing the file by truncate leaves a hole after the two bytes "{}", so it reports 256 MiB
  // without that much data being written.
  ASSERT_EQ(::truncate(file.c_str(), kHuge), 0);
  // On Linux ru_maxrss is the process's highest resident size so far, in KiB. It does not fall
  // when memory is freed, so even a buffer already released could still show up in the difference.
  const auto peakKiB = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  // Taken just before the load, so that the memory used by the setup does not count.
  const long before = peakKiB();
  Config config = fixedDefaults();
  const Status loaded = loadConfigFile(config, file.string(), platform::realFileSystem());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), file.string() + ": configuration file larger than 1 MiB");
  // Reading the file whole would need 262144 KiB. The bound of 16384 KiB leaves room for ordinary
  // allocations and is still far below that.
  EXPECT_LT(peakKiB() - before, 16 * 1024) << "the file was read into memory";
}

// ---- Places ----

TEST(GetDefaultConfigPath, FollowsProgramDataElseRootElseHome) {
  TempDir tmp;
  EnvScope home("HOME", (tmp / "home").string());
  // With no usable ProgramData the result depends on the user: root gets the folder under /etc,
  // others the one under HOME. The expected text is chosen at run time so that the test holds for
  // both.
  const std::string fallback = platform::runningAsRoot()
                                   ? "/etc/tez-log-rotation/tez-log-rotation.json"
                                   : (tmp / "home/.config/tez-log-rotation/tez-log-rotation.json").string();
  struct Case {
    const char* name;
    std::optional<std::string> programData;
    std::string expected;
  };
  // The value is cleaned as a path, so "/srv//pd/./x/../" becomes /srv/pd, and a relative one
  // stays relative. White space is looked at only to decide whether the variable counts as blank:
  // " \t " falls back, but the leading space of " /srv/pd" is kept.
  const Case cases[] = {
      {"set", "/srv/pd", "/srv/pd/tez-log-rotation/tez-log-rotation.json"},
      {"cleaned", "/srv//pd/./x/../", "/srv/pd/tez-log-rotation/tez-log-rotation.json"},
      {"relative", "pd", "pd/tez-log-rotation/tez-log-rotation.json"},
      {"kept as written inside", " /srv/pd", " /srv/pd/tez-log-rotation/tez-log-rotation.json"},
      {"white space only", " \t ", fallback},
      {"empty", "", fallback},
      {"unset", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt removes the variable for the scope, which differs from setting it to an empty text;
    // both must lead to the fallback.
    EnvScope programData("ProgramData", c.programData);
    EXPECT_EQ(getDefaultConfigPath(), c.expected);
  }
}

TEST(FindConfigPath, ListsTheFourPlacesInOrder) {
  Places places;
  // The executable's own folder is the one search place that Places cannot redirect, so its
  // expected path is asked from the platform.
  const std::string exeFile = platform::executableDir() + "/tez-log-rotation.json";
  EXPECT_EQ(configSearchCandidates(), (Strings{places.programDataFile().string(), places.homeFile().string(), exeFile,
                                               places.cwdFile().string()}));
  for (const char* blank : {"", "  "}) {
    SCOPED_TRACE(blank);
    // This hides the value set by Places until the end of the pass. With a blank ProgramData the
    // list starts with the /etc path for any user, unlike getDefaultConfigPath, which gives /etc
    // only to root.
    EnvScope programData("ProgramData", blank);
    EXPECT_EQ(configSearchCandidates(), (Strings{"/etc/tez-log-rotation/tez-log-rotation.json",
                                                 places.homeFile().string(), exeFile, places.cwdFile().string()}));
  }
}

TEST(FindConfigPath, TakesTheGivenPathElseTheFirstPlaceWithAnEntry) {
  // The executable's folder is also a search place but is left out here, because the test puts no
  // files there. The rows that expect the working directory or nothing rely on no
  // tez-log-rotation.json lying beside the test program.
  enum Place { kProgramData, kHome, kCwd };
  struct Case {
    const char* name;
    std::set<Place> files;
    std::string given;
    std::optional<Place> expected;  // nothing: no file found (unless given)
  };
  const Case cases[] = {
      {"nothing anywhere", {}, "", std::nullopt},
      {"working directory only", {kCwd}, "", kCwd},
      {"home beats working directory", {kHome, kCwd}, "", kHome},
      {"ProgramData beats working directory", {kProgramData, kCwd}, "", kProgramData},
      {"ProgramData beats everything", {kProgramData, kHome, kCwd}, "", kProgramData},
      {"given path wins and is not checked", {kProgramData}, "missing.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set of places for each row, so that files written for an earlier row cannot be found
    // by a later one.
    Places places;
    const std::map<Place, fs::path> paths = {
        {kProgramData, places.programDataFile()}, {kHome, places.homeFile()}, {kCwd, places.cwdFile()}};
    for (Place place : c.files) writeFile(paths.at(place), "{}");
    const auto found = findConfigPath(c.given, platform::realFileSystem());
    // A given path comes back exactly as passed, although missing.json does not exist and a
    // ProgramData file does. Whether it can be read shows only later, when it is loaded.
    if (!c.given.empty()) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->path, c.given);
      EXPECT_EQ(found->source, LocationSource::configOption);
    } else if (c.expected) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->path, paths.at(*c.expected).string());
      EXPECT_EQ(found->source, LocationSource::autoDiscovered);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST(FindConfigPath, AnyEntryCountsEvenAFolder) {
  Places places;
  // This turns the configuration file's own path into a folder. The search must stop there and not
  // go on to the valid file in the working directory; the load then fails with "Is a directory",
  // as an assembly test below checks.
  fs::create_directories(places.homeFile());
  writeFile(places.cwdFile(), "{}");
  const auto found = findConfigPath("", platform::realFileSystem());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, places.homeFile().string());
}

// ---- Creating ----

TEST(CreateConfigFile, WritesTheDefaultsIntoNewFolders) {
  TempDir tmp;
  // With this mask, files and folders created with open modes would end up as 0664 and 0775. The
  // 0644 and 0755 expected below can therefore come only from the modes the creating code asks
  // for.
  const mode_t oldMask = ::umask(002);  // group write would be allowed by the umask alone
  const ScopeExit restoreMask([oldMask] { ::umask(oldMask); });
  const fs::path file = tmp / "pd/tez-log-rotation/tez-log-rotation.json";
  ASSERT_TRUE(createConfigFile(file.string(), platform::realFileSystem()));
  EXPECT_EQ(readFile(file), encodeConfig(loadDefaults()));
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0644));
  // Both missing levels are checked, as the outer folder must not end up with looser rights than
  // the inner one.
  EXPECT_EQ(fs::status(tmp / "pd").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), static_cast<fs::perms>(0755));
  Config decoded;
  // The new file must pass the loader's own owner and mode checks, or the program would refuse the
  // file it has just made.
  ASSERT_TRUE(loadConfigFile(decoded, file.string(), platform::realFileSystem()));
  EXPECT_EQ(decoded, loadDefaults());
}

TEST(CreateConfigFile, NeverReplacesAnExistingEntry) {
  TempDir tmp;
  const fs::path file = tmp / "existing.json";
  const fs::path link = tmp / "dangling.json";
  writeFile(file, "mine");
  // The link's target does not exist. A check that follows links would see nothing there, and
  // writing through the link would create target.json, so the link itself has to count as an
  // existing entry.
  fs::create_symlink(tmp / "target.json", link);
  for (bool color : {false, true}) {
    SCOPED_TRACE(color);
    const ScopeExit restoreColor = scopedColor(color);
    // Only the label is coloured, including the space at its end; the path follows after the reset
    // code.
    const std::string prefix = color ? "\033[33mConfig file already exists at: \033[0m" : "Config file already exists at: ";
    const Status existing = createConfigFile(file.string(), platform::realFileSystem());
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().text(), prefix + file.string());
    EXPECT_EQ(readFile(file), "mine");
    const Status dangling = createConfigFile(link.string(), platform::realFileSystem());
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().text(), prefix + link.string());
    // The refusal alone is not enough: this shows that no file was created through the link.
    EXPECT_FALSE(fs::exists(tmp / "target.json"));
  }
}

TEST(CreateConfigFile, ReportsEachFailingStep) {
  TempDir tmp;
  // A plain file used as a parent folder makes the lookup fail with "Not a directory". Unlike a
  // missing entry, that is an error of the check itself, so creation stops at its first step.
  writeFile(tmp / "plain", "x");
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  // /proc refuses new entries even to root.
  const Case cases[] = {
      {"status query fails", (tmp / "plain/x.json").string(),
       "Failed to check config file status: " + (tmp / "plain/x.json").string() + ": Not a directory"},
      {"folder cannot be made", "/proc/tez-no-folder/x.json",
       "Failed to create config directory: /proc/tez-no-folder: No such file or directory"},
      {"file cannot be made", "/proc/tez-no-file.json",
       "Failed to write config file: /proc/tez-no-file.json: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status created = createConfigFile(c.path, platform::realFileSystem());
    ASSERT_FALSE(created);
    // The three texts tell the steps apart. Under /proc the lookup finds nothing and creation goes
    // on: the first /proc path fails on its missing folder, while the second has an existing
    // parent and fails only when the file is made.
    EXPECT_EQ(created.error().text(), c.error);
  }
}

// ---- Labels and comparisons ----

TEST(EqualStringSlices, TrimsAndFoldsCasePositionByPosition) {
  struct Case {
    const char* name;
    Strings a, b;
    bool equal;
  };
  // Entries are paired by index, so order and count matter. Byte lengths do not: the Kelvin sign
  // takes three bytes in UTF-8 and the long s two, against one for k and s, and the pairs must
  // still be equal.
  const Case cases[] = {
      {"same", {".log", ".txt"}, {".log", ".txt"}, true},
      {"case and surrounding space", {" .LOG\t", ".Txt\n"}, {".log", ".txt"}, true},
      {"both empty", {}, {}, true},
      {"other order", {".log", ".txt"}, {".txt", ".log"}, false},
      {"other length", {".log"}, {".log", ".log"}, false},
      {"inner space counts", {". log"}, {".log"}, false},
      {"empty entry against space", {""}, {"  "}, true},
      // Case folds beyond ASCII, also where the two forms differ in length.
      {"Kelvin sign for k", {".ba\u212A"}, {".bak"}, true},
      {"long s for s", {".\u017Fql"}, {".sql"}, true},
      {"Cyrillic", {".\u0416\u0423\u0420"}, {".\u0436\u0443\u0440"}, true},
      {"other letter stays other", {".bak\u212A"}, {".bak"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalStringSlices(c.a, c.b), c.equal);
  }
}

TEST(DiffAgainstDefaults, LabelsOnlyFieldsThatDiffer) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    // The fields expected to be labelled as coming from the file; the loop below requires the
    // others to keep their earlier label.
    std::set<Field> config;
  };
  // A value in the file that equals the default is not labelled, as the 365 days show. Lists
  // compare trimmed and case-folded, so " .LOG" equals ".log", but a text compares exactly, so
  // COMPRESS_WINS counts as changed.
  const Case cases[] = {
      {"unchanged", [](Config&) {}, {}},
      {"five other compress types",
       [](Config& c) {
         c.CompressFileTypes = {".a", ".b", ".c", ".d", ".e"};
       },
       {Field::CompressFileTypes}},
      {"delete days set to the default 365", [](Config& c) { c.DeleteAfterDays = 365; }, {}},
      {"list differing only in case and spaces",
       [](Config& c) {
         c.CompressFileTypes = {" .LOG", ".CSV ", ".txt", ".Out", ".bak"};
       },
       {}},
      {"list differing only in case beyond ASCII",
       [](Config& c) {
         c.CompressFileTypes = {".log", ".csv", ".txt", ".out", ".ba\u212A"};
       },
       {}},
      {"list in another order",
       [](Config& c) {
         c.CompressFileTypes = {".csv", ".log", ".txt", ".out", ".bak"};
       },
       {Field::CompressFileTypes}},
      {"shorter list", [](Config& c) { c.DeleteFileTypes.pop_back(); }, {Field::DeleteFileTypes}},
      {"text differing only in case", [](Config& c) { c.OverlapPolicy = "COMPRESS_WINS"; }, {Field::OverlapPolicy}},
      {"boolean", [](Config& c) { c.RotateCompress = false; }, {Field::RotateCompress}},
      {"several",
       [](Config& c) {
         c.LogsDir = "/x";
         c.WorkerCount += 1;
         c.RotateMaxAgeDays = 0;
       },
       {Field::LogsDir, Field::WorkerCount, Field::RotateMaxAgeDays}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config defaults = fixedDefaults();
    Config loaded = defaults;
    c.change(loaded);
    ConfigSources sources;
    // Set before the comparison to show that an unchanged field keeps the label it already has and
    // is not put back to defaults.
    sources.set(Field::CompressMethod, ValueSource::commandLine);  // a source set elsewhere stays
    diffAgainstDefaults(sources, loaded, defaults);
    // Goes over the whole field table, so a label on the wrong field fails as surely as a missing
    // one. The trace adds the field's name to the failure.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      const auto field = static_cast<Field>(i);
      SCOPED_TRACE(kFieldNames[i]);
      const ValueSource expected =
          c.config.contains(field)
              ? ValueSource::configFile
              : (field == Field::CompressMethod ? ValueSource::commandLine : ValueSource::defaults);
      EXPECT_EQ(sources.get(field), expected);
    }
  }
}

TEST(NormalizeConfig, ChecksMethodAndLevelThenTrimsAndLowers) {
  struct Case {
    const char* name;
    std::string method;
    std::int64_t level;
    std::string policy;
    std::string wantMethod;
    std::int64_t wantLevel;
    std::string wantPolicy;
    bool warns;
  };
  // The method is looked up before any trimming, so " zstd" is refused. The level is then checked
  // against the method that remains: 19 is outside gzip's range and becomes 9, while brotli's 5
  // fits gzip and stays. A level of 12 is out of range for lz4 and becomes 1.
  const Case cases[] = {
      {"upper-case method kept with its level", "ZSTD", 19, " Compress_Then_Delete ", "zstd", 19,
       "compress_then_delete", false},
      {"space before the method makes it invalid", " zstd", 19, "skip", "gzip", 9, "skip", true},
      {"unknown method: gzip keeps a gzip level", "brotli", 5, "skip", "gzip", 5, "skip", true},
      {"level out of the method's range", "lz4", 12, "skip", "lz4", 1, "skip", true},
      {"lowest gzip level", "gzip", -1, "DELETE_WINS", "gzip", -1, "delete_wins", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    config.CompressMethod = c.method;
    config.CompressLevel = c.level;
    config.OverlapPolicy = c.policy;
    // Copied after the row's inputs are set, so the later comparison also shows that
    // normalizeConfig changes no field beyond these three.
    Config expected = config;
    expected.CompressMethod = c.wantMethod;
    expected.CompressLevel = c.wantLevel;
    expected.OverlapPolicy = c.wantPolicy;
    OutputCapture err(StdStream::err);
    normalizeConfig(config);
    EXPECT_EQ(config, expected);
    // Only whether something was printed is checked here; the exact wording belongs to the next
    // test.
    EXPECT_EQ(!err.finish().empty(), c.warns);
  }
}

// The registry refuses; the configuration prints the warning on standard
// error and logs it.
TEST(NormalizeConfig, WarnsAboutARefusedMethodOrLevel) {
  struct Case {
    const char* name;
    std::string method;
    std::int64_t level;
    std::string printed;
    std::vector<std::string> logged;
  };
  // The shared end of the logged method warnings. The log gets one line where standard error gets
  // several, so the two wordings are kept apart.
  const std::string methodLog = "Available methods ( gzip, zstd, lz4 ); So, using default method ( gzip ) instead";
  // A refused level is reported with the method as the user spelled it, GZIP, while the range line
  // uses gzip. With rar both checks fail, the second against gzip's range because the method has
  // already been replaced, so two warnings appear in that order.
  const Case cases[] = {
      {"unknown method", "brotli", 5,
       " [ ⚠  Warning ]  Invalid compression method ( brotli )\n"
       "                 Available methods ( gzip, zstd, lz4 )\n"
       "                 Using default method ( gzip ) instead\n\n",
       {" [ Warning]  Invalid compression method ( brotli ). " + methodLog}},
      {"empty method", "", 5,
       " [ ⚠  Warning ]  Invalid compression method (  )\n"
       "                 Available methods ( gzip, zstd, lz4 )\n"
       "                 Using default method ( gzip ) instead\n\n",
       {" [ Warning]  Invalid compression method (  ). " + methodLog}},
      {"level out of range", "GZIP", 10,
       " [ ⚠  Warning ]  Invalid compression level ( 10 ) for GZIP\n"
       "                 gzip compression level must be between -1 and 9. But we got 10\n"
       "                 Using GZIP default level ( 9 ) instead\n\n",
       {" [ Warning]  Invalid compression level ( 10 ) for GZIP, gzip compression level must be between -1 and 9. "
        "But we got 10 ; So, using GZIP default level ( 9 ) instead"}},
      {"unknown method, then its level against gzip's range", "rar", 15,
       " [ ⚠  Warning ]  Invalid compression method ( rar )\n"
       "                 Available methods ( gzip, zstd, lz4 )\n"
       "                 Using default method ( gzip ) instead\n\n"
       " [ ⚠  Warning ]  Invalid compression level ( 15 ) for gzip\n"
       "                 gzip compression level must be between -1 and 9. But we got 15\n"
       "                 Using gzip default level ( 9 ) instead\n\n",
       {" [ Warning]  Invalid compression method ( rar ). " + methodLog,
        " [ Warning]  Invalid compression level ( 15 ) for gzip, gzip compression level must be between -1 and 9. "
        "But we got 15 ; So, using gzip default level ( 9 ) instead"}},
      {"accepted", "zstd", 3, "", {}},
  };
  console::setColorEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    config.CompressMethod = c.method;
    config.CompressLevel = c.level;
    // Both captures must be in place before normalizeConfig runs, since it prints and logs during
    // the call.
    testing::LogCapture log;
    OutputCapture err(StdStream::err);
    normalizeConfig(config);
    EXPECT_EQ(err.finish(), c.printed);
    // One message is logged for each refusal and none for accepted values.
    EXPECT_EQ(log.messages(), c.logged);
  }
}

TEST(NormalizeConfig, RefusalWarningsInColour) {
  struct Case {
    const char* name;
    std::string method;
    std::int64_t level;
    std::string expected;
  };
  // The refused value sits in its own bright red run, together with the spaces around it. The zstd
  // row uses 0, just below the lowest level of 1, and falls back to 11.
  const Case cases[] = {
      {"method", "xz", 5,
       "\033[1m\033[38;5;208m [ ⚠  Warning ]  \033[0m"
       "\033[33mInvalid compression method (\033[0m\033[91m xz \033[0m\033[33m)\033[0m\n"
       "\033[1m\033[33m                 Available methods (\033[0m\033[1m\033[32m gzip, zstd, lz4 \033[0m"
       "\033[1m\033[33m)\033[0m\n"
       "\033[1m\033[32m                 Using default method (\033[0m gzip \033[1m\033[32m) instead\033[0m\n\n"},
      {"level", "Zstd", 0,
       "\033[1m\033[38;5;208m [ ⚠  Warning ]  \033[0m"
       "\033[33mInvalid compression level (\033[0m\033[91m 0 \033[0m\033[33m) for Zstd\033[0m\n"
       "\033[1m\033[33m                 zstd compression level must be between 1 and 22. But we got 0\033[0m\n"
       "\033[1m\033[32m                 Using Zstd default level (\033[0m 11 \033[1m\033[32m) instead\033[0m\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    config.CompressMethod = c.method;
    config.CompressLevel = c.level;
    // Colour is on only around the call and is switched off again before the check, so a failing
    // comparison does not leave it on.
    console::setColorEnabled(true);
    testing::LogCapture log;
    OutputCapture err(StdStream::err);
    normalizeConfig(config);
    const std::string printed = err.finish();
    console::setColorEnabled(false);
    EXPECT_EQ(printed, c.expected);
  }
}

// ---- Extension lists ----

TEST(ExtensionLists, NormalizeAndParse) {
  // Entries are trimmed, blank ones dropped, the rest lower-cased, and a dot is added only where
  // none leads: "tar.GZ" becomes ".tar.gz", while "..x" stays. Order and repeats are kept, so "
  // LOG " and "log" both give ".log".
  EXPECT_EQ(normalizeExts({" LOG ", "", "  ", ".Txt", "log", "\t.Gz\n", "..x", "tar.GZ"}),
            (Strings{".log", ".txt", ".log", ".gz", "..x", ".tar.gz"}));
  struct Case {
    const char* name;
    std::string text;
    Strings expected;
  };
  // The text is split at commas and the pieces follow the same rules as normalizeExts, so " , ,"
  // yields nothing and ".log,log" yields ".log" twice.
  const Case cases[] = {
      {"empty", "", {}},
      {"two spaces", "  ", {}},
      {"only commas", " , ,", {}},
      {"mixed entries with spaces and empties", " LOG , .Txt ,  , ", {".log", ".txt"}},
      {"dot added and lower-cased", ".gz,ZIP", {".gz", ".zip"}},
      {"duplicates kept", ".log,log", {".log", ".log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseExtList(c.text), c.expected);
  }
}

TEST(ExtensionLists, HasAllowedExtComparesTheLowerCasedNameWithEntriesAsStored) {
  struct Case {
    const char* name;
    std::string file;
    Strings list;
    bool allowed;
  };
  // Only the file name is lower-cased, so entries must already have been normalised: ".LOG"
  // matches nothing. The test is on the end of the name, so "log" matches "catalog", and an empty
  // entry, which ends any name, would let every file through.
  const Case cases[] = {
      {"empty list", "app.log", {}, false},
      {"upper-case name", "APP.LOG", {".log"}, true},
      {"upper-case entry matches nothing", "app.LOG", {".LOG"}, false},
      {"entry without a dot", "catalog", {"log"}, true},
      {"empty entry matches every name", "anything", {".txt", ""}, true},
      {"only the end counts", "app.log.gz", {".log"}, false},
      {"longer suffix", "x.tar.gz", {".gz"}, true},
      {"name equal to the bare extension", "log", {".log"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasAllowedExt(c.file, c.list), c.allowed);
  }
}

TEST(ExtensionLists, OverlapKeepsDeleteOrderAndRepeats) {
  struct Case {
    const char* name;
    Strings compress, remove, expected;
  };
  // The result follows the delete list and keeps the entries also found in the compress list. Here
  // .log, .gz, .log, .txt against .txt, .log gives .log, .log, .txt. The comparison is exact, so
  // both lists must be normalised beforehand.
  const Case cases[] = {
      {"defaults", loadDefaults().CompressFileTypes, loadDefaults().DeleteFileTypes,
       {".log", ".csv", ".txt", ".out", ".bak"}},
      {"repeats listed twice, in delete order", {".txt", ".log"}, {".log", ".gz", ".log", ".txt"},
       {".log", ".log", ".txt"}},
      {"byte for byte", {".log"}, {".LOG", " .log"}, {}},
      {"nothing to compress", {}, {".log"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = fixedDefaults();
    config.CompressFileTypes = c.compress;
    config.DeleteFileTypes = c.remove;
    EXPECT_EQ(overlapExts(config), c.expected);
  }
}

// ---- Assembly ----

TEST(AssembleConfig, WithoutAFileKeepsTheDefaults) {
  Places places;
  OutputCapture err(StdStream::err);
  // An empty path means search. Finding no file is not an error: nothing is printed, and both
  // location and loadError stay empty.
  const AssembledConfig assembled = assembleConfig("", false, platform::realFileSystem());
  EXPECT_EQ(assembled.working, loadDefaults());
  EXPECT_EQ(assembled.defaults, loadDefaults());
  EXPECT_FALSE(assembled.location);
  EXPECT_FALSE(assembled.loadError);
  EXPECT_FALSE(assembled.stderrFailed);
  // The sources can also be read by index, which lets the loop cover the fields without naming
  // them.
  for (std::size_t i = 0; i < kFieldCount; ++i) EXPECT_EQ(assembled.sources.at(i), ValueSource::defaults);
  EXPECT_EQ(err.finish(), "");
}

TEST(AssembleConfig, LoadsTheFoundFileAndLabelsWhatItChanged) {
  Places places;
  // The key is in lower case on purpose, as matching ignores case. DeleteAfterDays is given but
  // equals the default, so it must keep the defaults label, while the five other extensions get
  // the file's.
  writeFile(places.programDataFile(),
            R"({"logsdir": "/data", "DeleteAfterDays": 365, "CompressFileTypes": [".a", ".b", ".c", ".d", ".e"]})");
  // A second file in a later search place. If files were merged or the order were wrong, its
  // LogsDir would show in the first result.
  writeFile(places.cwdFile(), R"({"LogsDir": "/from-cwd"})");
  OutputCapture err(StdStream::err);
  const AssembledConfig assembled = assembleConfig("", /*rotationRun=*/true, platform::realFileSystem());
  EXPECT_FALSE(assembled.loadError);
  ASSERT_TRUE(assembled.location);
  EXPECT_EQ(assembled.location->path, places.programDataFile().string());
  EXPECT_EQ(assembled.location->source, LocationSource::autoDiscovered);
  EXPECT_EQ(assembled.working.LogsDir, "/data");
  EXPECT_EQ(assembled.defaults, loadDefaults());
  EXPECT_EQ(assembled.sources.get(Field::LogsDir), ValueSource::configFile);
  EXPECT_EQ(assembled.sources.get(Field::CompressFileTypes), ValueSource::configFile);
  EXPECT_EQ(assembled.sources.get(Field::DeleteAfterDays), ValueSource::defaults);

  // Naming the file wins over the ProgramData file that is still in place, and the source changes
  // from autoDiscovered to configOption.
  const AssembledConfig named = assembleConfig(places.cwdFile().string(), false, platform::realFileSystem());
  EXPECT_FALSE(named.loadError);
  ASSERT_TRUE(named.location);
  EXPECT_EQ(named.location->source, LocationSource::configOption);
  EXPECT_EQ(named.working.LogsDir, "/from-cwd");
  EXPECT_EQ(err.finish(), "");
}

TEST(AssembleConfig, AFileThatFailsToLoadGivesTheWarningAndTheDefaults) {
  Places places;
  // Two good lists come before the bad level, so the check against loadDefaults() below would
  // catch a record that was only partly filled.
  writeFile(places.programDataFile(),
            R"({"CompressFileTypes": [".x"], "DeleteFileTypes": [".y"], "CompressLevel": "high"})");
  const std::string cause =
      places.programDataFile().string() + ": CompressLevel: expected an integer, got a string";
  const std::string plainWarning = "\n [ ⚠  Warning ]  Failed to read config file: " + cause + "\n";
  // In colour the leading newline comes after the first codes, whereas the plain text begins with
  // it. The cause stands outside the coloured parts.
  const std::string colorWarning =
      "\033[38;5;208m\033[1m\n [ ⚠  Warning ] \033[0m \033[33m\033[1mFailed to read config file:\033[0m " + cause +
      "\n";
  // A rotation run will end on the error, so it gets no notice that it
  // goes on with the defaults.
  struct Case {
    const char* name;
    bool color;
    bool rotationRun;
    std::string expected;
  };
  const Case cases[] = {
      {"informational, plain", false, false,
       plainWarning + " [ ↻  Notice  ]  Using default configurations (and CLI overrides if provided).\n"},
      {"informational, coloured", true, false,
       colorWarning +
           "\033[38;5;208m\033[1m [ ↻  Notice  ] \033[0m \033[33m\033[1mUsing default configurations (and CLI "
           "overrides if provided).\033[0m\n"},
      {"rotation run, plain", false, true, plainWarning},
      {"rotation run, coloured", true, true, colorWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the capture, so the colour setting holds for the whole call and is put back
    // only after the capture has gone.
    const ScopeExit restoreColor = scopedColor(c.color);
    OutputCapture err(StdStream::err);
    const AssembledConfig assembled = assembleConfig("", c.rotationRun, platform::realFileSystem());
    EXPECT_EQ(err.finish(), c.expected);
    ASSERT_TRUE(assembled.loadError);
    EXPECT_EQ(assembled.loadError->text(), cause);
    EXPECT_EQ(assembled.working, loadDefaults());
    // A location is given only for a file that was loaded. The path of the failed one is found in
    // the error text alone.
    EXPECT_FALSE(assembled.location);
    EXPECT_FALSE(assembled.stderrFailed);
    for (std::size_t i = 0; i < kFieldCount; ++i) EXPECT_EQ(assembled.sources.at(i), ValueSource::defaults);
  }
}

TEST(AssembleConfig, NamesTheFileAndTheReasonWhenAFileCannotBeUsed) {
  const bool root = ::geteuid() == 0;
  const ScopeExit restoreColor = scopedColor(false);
  struct Case {
    const char* name;
    // Runs after Places has set up the folders, and returns the path that the error text must
    // begin with.
    std::function<fs::path(const Places&)> setUp;  // gives the file concerned
    bool named;                                     // given as the config option
    std::string reason;                             // after "<path>: "
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"a fraction where an integer belongs",
       [](const Places& p) {
         writeFile(p.cwdFile(), R"({"WorkerCount": 1.0})");
         return p.cwdFile();
       },
       false,
       "WorkerCount: expected an integer, got the number 1.0"},
      {"a named file that does not exist", [](const Places& p) { return p.root() / "missing.json"; }, true,
       "No such file or directory"},
      {"a named folder",
       [](const Places& p) {
         fs::create_directories(p.root() / "folder");
         return p.root() / "folder";
       },
       true,
       "Is a directory"},
      {"a folder in a search place",
       [](const Places& p) {
         // Makes the home file's path a folder. The search accepts it as an entry, so it is
         // reported as an error and not passed over.
         fs::create_directories(p.homeFile());
         return p.homeFile();
       },
       false, "Is a directory"},
      {"a world-writable file in a search place",
       [](const Places& p) {
         writeFile(p.cwdFile(), "{}");
         // Set explicitly because the 022 mask held by Places would take the write bits for group
         // and others from a newly written file.
         fs::permissions(p.cwdFile(), static_cast<fs::perms>(0666));
         return p.cwdFile();
       },
       false, "refusing a configuration file writable by group or others (mode 0666)"},
      {"a named file of another owner",
       [](const Places& p) {
         const fs::path file = p.root() / "theirs.json";
         writeFile(file, "{}");
         EXPECT_EQ(::chown(file.c_str(), kOtherId, static_cast<gid_t>(-1)), 0);
         return file;
       },
       true, "refusing a configuration file owned by uid 12345 (not root or the user running the program)", true},
      {"a file over 1 MiB",
       [](const Places& p) {
         // One byte over the limit and otherwise valid JSON, so the size is the only reason to
         // refuse it.
         writeFile(p.programDataFile(), configOfSize(kMiB + 1));
         return p.programDataFile();
       },
       false, "configuration file larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    Places places;
    const fs::path file = c.setUp(places);
    const std::string expected = file.string() + ": " + c.reason;
    OutputCapture err(StdStream::err);
    // With an empty path the file has to be found by the search; otherwise it is passed as the
    // option. Since rotationRun is true, the output must end after the warning, without the notice
    // about defaults.
    const AssembledConfig assembled = assembleConfig(c.named ? file.string() : "", /*rotationRun=*/true, platform::realFileSystem());
    ASSERT_TRUE(assembled.loadError);
    EXPECT_EQ(assembled.loadError->text(), expected);
    EXPECT_EQ(err.finish(), "\n [ ⚠  Warning ]  Failed to read config file: " + expected + "\n");
    EXPECT_FALSE(assembled.location);
    EXPECT_FALSE(assembled.stderrFailed);
    EXPECT_EQ(assembled.working, loadDefaults());
    for (std::size_t i = 0; i < kFieldCount; ++i) EXPECT_EQ(assembled.sources.at(i), ValueSource::defaults);
  }
}

TEST(AssembleConfig, RefusalTextNamesTheFileAndTheReason) {
  const std::string cause = "/etc/x/tez-log-rotation.json: Is a directory";
  const Error loadError(cause);
  for (bool color : {false, true}) {
    SCOPED_TRACE(color);
    const ScopeExit restoreColor = scopedColor(color);
    const std::string tag = " [ ✖  Error   ]  Refusing to run without the configuration file:";
    // The newline comes before the colour codes here, and only the tag is coloured; the cause
    // follows plainly after the reset.
    EXPECT_EQ(configRefusalText(loadError), "\n" + (color ? "\033[31m" + tag + "\033[0m" : tag) + " " + cause + "\n");
  }
}

TEST(AssembleConfig, ReportsWhenTheWarningCannotBeWritten) {
  Places places;
  const std::string missing = (places.root() / "missing.json").string();
  {
    // First the ordinary case: the same failing load with a working standard error must print its
    // warning and leave stderrFailed false, so the flag below can only come from the failed write.
    OutputCapture err(StdStream::err);
    EXPECT_FALSE(assembleConfig(missing, false, platform::realFileSystem()).stderrFailed);
    EXPECT_NE(err.finish().find(missing + ": No such file or directory"), std::string::npos);
  }
  for (bool rotationRun : {false, true}) {
    SCOPED_TRACE(rotationRun);
    // On Linux, writes to /dev/full fail with "no space left on device", which stands in for a
    // full disk or a broken log target.
    OutputCapture full(StdStream::err, CaptureTarget::device("/dev/full"));
    const AssembledConfig assembled = assembleConfig(missing, rotationRun, platform::realFileSystem());
    EXPECT_TRUE(assembled.stderrFailed);
    // The load error is still reported when its warning could not be written, so a caller can act
    // on both.
    EXPECT_TRUE(assembled.loadError);
    EXPECT_FALSE(assembled.location);
  }
}

}  // namespace
}  // namespace tez::config
