// SPDX-License-Identifier: Apache-2.0
// The built program's resources as Windows reads them: the version record
// File Explorer shows under Properties > Details, and the application
// manifest the loader applies at start.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace tez::testing {
namespace {

// The size is asked for first, then a buffer of that size is filled. A failure of either call
// gives an empty vector, which the test stops on before its first query. VerQueryValueW hands out
// pointers into this buffer, so the vector must outlive the values read from it.
std::vector<char> versionRecord() {
  const std::wstring exe = binaryPath().wstring();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> record(size);
  if (!::GetFileVersionInfoW(exe.c_str(), 0, size, record.data())) return {};
  return record;
}

// Keeps the low byte of each UTF-16 unit, so the result is exact for ASCII text. It stops at a
// null or at `length`, whichever comes first: a string's reported length counts its terminating
// null, and the calls with 64 give an upper bound for a short key.
std::string narrow(const wchar_t* text, UINT length) {
  std::string out;
  for (UINT i = 0; i < length && text[i] != L'\0'; ++i) out += static_cast<char>(text[i]);
  return out;
}

TEST(VersionRecord, DescribesTheProgram) {
  const std::vector<char> record = versionRecord();
  ASSERT_FALSE(record.empty()) << "the program has no version record";
  struct Case {
    const wchar_t* key;
    std::string expected;
  };
  const Case cases[] = {
      {L"FileDescription", "A utility to compress and delete files based on age"},
      {L"ProductName", "tez-log-rotation"},
      {L"ProductVersion", TEZ_PROJECT_VERSION},
      {L"FileVersion", TEZ_PROJECT_VERSION},
      {L"OriginalFilename", "tez-log-rotation.exe"},
      {L"BuildNumber", "20260202"},
  };
  for (const Case& c : cases) {
    // The path picks one string table by its language and code page in hex, so a record built
    // under another pair fails here even if its strings are right.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + c.key;
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(record.data(), query.c_str(), &value, &length)) << narrow(c.key, 64);
    EXPECT_EQ(narrow(static_cast<const wchar_t*>(value), length), c.expected) << narrow(c.key, 64);
  }
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\StringFileInfo\\040904b0\\LegalCopyright", &value, &length));
  // A substring is enough here, so the wording around the name can change without breaking the
  // test.
  EXPECT_NE(narrow(static_cast<const wchar_t*>(value), length).find("tez-log-rotation"), std::string::npos);

  // The binary fields Explorer sorts by: major.minor.patch of the same version.
  ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Each DWORD packs two 16-bit numbers, the first in the high word. For 1.2.3, dwFileVersionMS is
  // 0x00010002 and the high word of dwFileVersionLS is 3. The fourth number, in the low word, is
  // not compared.
  const std::string binary = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(binary, TEZ_PROJECT_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(ApplicationManifest, AsksForUtf8AndLongPaths) {
  // Mapped as data, the image can be searched for resources without running any of its code.
  HMODULE image = ::LoadLibraryExW(binaryPath().wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "the program has no application manifest";
  const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
  // Copied out before FreeLibrary, because the bytes belong to the mapped image. The size is
  // passed since resource data need not end in a null.
  const std::string manifest(bytes, ::SizeofResource(image, found));
  ::FreeLibrary(image);
  for (const char* piece : {">UTF-8</activeCodePage>", ">true</longPathAware>",
                            "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(piece), std::string::npos) << piece << "\n" << manifest;
  }
}

}  // namespace
}  // namespace tez::testing
