// SPDX-License-Identifier: Apache-2.0
// A fresh directory under $TMPDIR for one test, removed with its contents at
// the end of the test, plus small helpers to lay out files with set ages.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tez::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes to the file, creating parent folders.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);
// Sets the file's modification (and access) time to now minus the age,
// without following a link.
void setAge(const std::filesystem::path& file, std::chrono::nanoseconds age);
// A file of `bytes` bytes ("x"), last modified `age` ago.
inline void writeAged(const std::filesystem::path& file, std::size_t bytes, std::chrono::nanoseconds age) {
  writeFile(file, std::string(bytes, 'x'));
  setAge(file, age);
}
// Sets both times to a moment given as time since 1970-01-01 UTC, without
// following a link (Windows keeps it to 100 ns).
void setFileTime(const std::filesystem::path& file, std::chrono::nanoseconds sinceEpoch);

}  // namespace tez::testing
