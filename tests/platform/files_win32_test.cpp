// SPDX-License-Identifier: Apache-2.0
// The Windows file-system backend on real files: names never replaced,
// files another program is writing left alone, times to 100 ns, the
// read-only and hidden attributes, UTF-8 and long names, and the error
// numbers callers act on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace tez::platform {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

DWORD attributesOf(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

// Another program holding the file open for writing, sharing as it says.
class OtherWriter {
 public:
  OtherWriter(const std::filesystem::path& path, DWORD share)
      : handle_(::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~OtherWriter() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(WindowsFiles, PublishNeverReplacesAnExistingName) {
  TempDir dir;
  writeFile(dir / "copy.tmp", "new");
  writeFile(dir / "a.log.gz", "old");
  FileSystem& fs = realFileSystem();

  const auto taken = fs.publishNoReplace(utf8(dir / "copy.tmp"), utf8(dir / "a.log.gz"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), EEXIST);
  EXPECT_EQ(readFile(dir / "a.log.gz"), "old");
  EXPECT_EQ(readFile(dir / "copy.tmp"), "new");

  ASSERT_TRUE(fs.publishNoReplace(utf8(dir / "copy.tmp"), utf8(dir / "b.log.gz")));
  EXPECT_EQ(readFile(dir / "b.log.gz"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.tmp"));
}

TEST(WindowsFiles, AFileAnotherProgramWritesIsNeitherDeletedNorCompressed) {
  // A writer that lets others delete under it is refused as well as one
  // that does not.
  const struct {
    const char* name;
    DWORD share;
  } writers[] = {
      {"shares reading", FILE_SHARE_READ},
      {"shares everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    writeFile(dir / "app.log", "busy");
    OtherWriter other(dir / "app.log", writer.share);
    ASSERT_TRUE(other.open());
    FileSystem& fs = realFileSystem();

    EXPECT_FALSE(fs.unlink(utf8(dir / "app.log")));
    EXPECT_TRUE(std::filesystem::exists(dir / "app.log"));
    const auto read = fs.openRegularForRead(utf8(dir / "app.log"));
    EXPECT_FALSE(read);
    if (read) (void)fs.close(*read);
  }
}

TEST(WindowsFiles, AFileThisProcessWritesCanBeRemovedWhileOpen) {
  TempDir dir;
  FileSystem& fs = realFileSystem();
  const auto fd = fs.createExclusive(utf8(dir / "probe"), 0644);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fs.unlink(utf8(dir / "probe")));
  (void)fs.close(*fd);
  EXPECT_FALSE(std::filesystem::exists(dir / "probe"));
}

TEST(WindowsFiles, ExclusiveCreationRefusesATakenName) {
  TempDir dir;
  writeFile(dir / "taken", "x");
  const auto fd = realFileSystem().createExclusive(utf8(dir / "taken"), 0644);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(), EEXIST);
  EXPECT_EQ(readFile(dir / "taken"), "x");
}

TEST(WindowsFiles, TimesKeepTheirHundredNanoseconds) {
  TempDir dir;
  FileSystem& fs = realFileSystem();
  const auto fd = fs.createExclusive(utf8(dir / "t"), 0644);
  ASSERT_TRUE(fd);
  const FileTime when{1'700'000'000, 123'456'789};
  ASSERT_TRUE(fs.setTimes(*fd, when, when));
  const auto status = fs.fstat(*fd);
  (void)fs.close(*fd);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->modified, (FileTime{1'700'000'000, 123'456'700}));
  const auto named = fs.lstat(utf8(dir / "t"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->modified, status->modified);
  EXPECT_TRUE(sameFile(*named, *status));
}

TEST(WindowsFiles, ReadOnlyIsTheOwnerWriteBit) {
  TempDir dir;
  writeFile(dir / "f", "x");
  FileSystem& fs = realFileSystem();
  ASSERT_TRUE(fs.chmod(utf8(dir / "f"), 0444));
  EXPECT_NE(attributesOf(dir / "f") & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(fs.lstat(utf8(dir / "f"))->permissions & 0200U, 0U);
  // Windows refuses to delete a read-only file: the caller clears the mark.
  EXPECT_FALSE(fs.unlink(utf8(dir / "f")));
  ASSERT_TRUE(fs.chmod(utf8(dir / "f"), 0644));
  EXPECT_EQ(attributesOf(dir / "f") & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_TRUE(fs.unlink(utf8(dir / "f")));
}

TEST(WindowsFiles, NamesStartingWithADotAreCreatedHidden) {
  TempDir dir;
  FileSystem& fs = realFileSystem();
  for (const char* name : {".a.log.gz.tmp-1", "plain.gz"}) {
    SCOPED_TRACE(name);
    const auto fd = fs.createExclusive(utf8(dir / name), 0644);
    ASSERT_TRUE(fd);
    (void)fs.close(*fd);
    EXPECT_EQ((attributesOf(dir / name) & FILE_ATTRIBUTE_HIDDEN) != 0, name[0] == '.');
  }
}

TEST(WindowsFiles, NamesInAFolderAreUtf8BothWays) {
  TempDir dir;
  FileSystem& fs = realFileSystem();
  const auto folder = fs.openDirectoryFollowingLinks(utf8(dir.path()));
  ASSERT_TRUE(folder);
  const std::string name = "журнал-ü-日志.log";
  const auto fd = fs.createExclusive(Place(*folder, name), 0644);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(fs.writeAll(*fd, "abc", 3));
  (void)fs.close(*fd);
  const NameListing listing = fs.listNames(*folder);
  EXPECT_FALSE(listing.error);
  ASSERT_EQ(listing.names.size(), 1U);
  EXPECT_EQ(listing.names[0], name);
  EXPECT_EQ(fs.lstat(Place(*folder, name))->size, 3U);
  // ".." from inside the folder is the folder's parent.
  const auto up = fs.lstat(Place(*folder, ".."));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->kind, FileKind::directory);
}

TEST(WindowsFiles, PathsLongerThanTheOldLimitWork) {
  TempDir dir;
  FileSystem& fs = realFileSystem();
  std::string path = utf8(dir.path());
  for (int level = 0; level < 6; ++level) {
    path += "\\" + std::string(60, static_cast<char>('a' + level));
    ASSERT_TRUE(fs.makeDirectory(path, 0755)) << path;
  }
  path += "\\deep.log";
  ASSERT_GT(path.size(), 400U);
  const auto fd = fs.createExclusive(path, 0644);
  ASSERT_TRUE(fd);
  (void)fs.close(*fd);
  EXPECT_EQ(fs.lstat(path)->kind, FileKind::regular);
  EXPECT_TRUE(fs.unlink(path));
}

TEST(WindowsFiles, AppendOpenRefusesAFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  const auto fd = realFileSystem().openForAppend(utf8(dir / "sub"), 0644);
  EXPECT_FALSE(fd);
}

TEST(WindowsFiles, APathThatIsNotUtf16ConvertibleIsRefused) {
  for (const std::string& path : {std::string("a\0b", 3), std::string("bad\xff.log")}) {
    const auto status = realFileSystem().lstat(path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), EINVAL);
  }
}

// The meanings callers test (a missing name, a taken one, ...) come back as
// error numbers, yet their text is the system's, as for any other code:
// the same words the system gives for the Win32 error itself.
TEST(WindowsFiles, ErrorTextsAreTheSystemsWhateverTheMeaning) {
  TempDir dir;
  writeFile(dir / "taken", "x");
  const auto missing = realFileSystem().lstat(utf8(dir / "missing"));
  const auto taken = realFileSystem().createExclusive(utf8(dir / "taken"), 0644);
  const auto notEmpty = realFileSystem().removeDirectory(utf8(dir.path()));
  struct Case {
    const char* what;
    int meaning;
    int returned;
    DWORD systemCode;
  };
  const Case cases[] = {
      {"missing", ENOENT, missing ? 0 : missing.error(), ERROR_FILE_NOT_FOUND},
      {"taken", EEXIST, taken ? 0 : taken.error(), ERROR_FILE_EXISTS},
      {"not empty", ENOTEMPTY, notEmpty ? 0 : notEmpty.error(), ERROR_DIR_NOT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.returned, c.meaning) << "the meaning stays testable";
    const std::string text = errorText(c.meaning);
    EXPECT_EQ(text, errorText(static_cast<int>(c.systemCode))) << "the system's wording";
    EXPECT_FALSE(text.empty());
  }
  // Where the system's words differ from the C library's, they win.
  EXPECT_NE(errorText(ENOENT), std::generic_category().message(ENOENT));
  // A Win32 code that has no error number speaks the system's words.
  const std::string sharing = errorText(ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(sharing.empty());
  EXPECT_EQ(sharing.find("Windows error"), std::string::npos) << sharing;
}

}  // namespace
}  // namespace tez::platform
