// SPDX-License-Identifier: Apache-2.0
// The Windows side of the test helpers: a fresh folder under the user's
// temporary folder, and file times set through the file's own handle
// (a link or junction is not followed).
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace tez::testing {

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  if (length == 0) throw std::runtime_error("GetTempPathW failed");
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process id, counter and tick count together make the name. The counter is atomic and shared
    // by all TempDir objects, so each attempt, on whichever thread, tries a different name.
    const std::wstring name = L"tez-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    const std::filesystem::path candidate = std::filesystem::path(base) / name;
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name that is already taken is worth another attempt; other errors, such as a missing
    // base folder, go straight to the throw.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests leave read-only files behind; Windows refuses to delete them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const DWORD attributes = ::GetFileAttributesW(it->path().c_str());
    // Entries whose attributes can't be read are passed over. For the rest only the read-only bit
    // is cleared and the other attributes are kept.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(it->path().c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
  }
  std::filesystem::remove_all(path_, ec);
}

// The division drops anything below 100 ns, so 250 ns counts as 2 ticks. One second after 1970
// gives 10,000,000 ticks plus the offset between the two epochs, 116444736010000000 in all.
void setFileTime(const std::filesystem::path& file, std::chrono::nanoseconds sinceEpoch) {
  // 100-nanosecond ticks since 1601-01-01.
  const std::int64_t ticks = sinceEpoch.count() / 100 + 116444736000000000LL;
  FILETIME time;
  // FILETIME holds the 64-bit count as two 32-bit halves, cut from the unsigned value.
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffU);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  // The right to write attributes is enough to set times, so a read-only file works too.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target;
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder.
  HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + file.string());
  // The null argument leaves the creation time as it is. The outcome is kept in a variable so that
  // the handle is closed before a failure throws.
  const bool set = ::SetFileTime(handle, nullptr, &time, &time) != 0;
  ::CloseHandle(handle);
  if (!set) throw std::runtime_error("SetFileTime failed for " + file.string());
}

void setAge(const std::filesystem::path& file, std::chrono::nanoseconds age) {
  // system_clock counts from 1970, the epoch setFileTime expects. A negative age gives a time in
  // the future.
  const auto when = std::chrono::system_clock::now() - age;
  setFileTime(file, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()));
}

}  // namespace tez::testing
