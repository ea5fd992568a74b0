// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes for the tests of both editions.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tez::testing {

// Writes and reads whole files as raw bytes, throwing std::runtime_error when a file cannot be
// opened; writing makes missing parent folders first.
void writeFile(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  // Inserting an empty file's buffer sets only the fail bit of `bytes`, so str() still returns an
  // empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace tez::testing
