// Helpers shared by the application-log tests: reading log files back as
// lines, checking the "[<stamp>]: <text>" form, capturing a standard stream.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tez::applog::testing {

// The lines of a file, without their "\n"; a final piece without "\n" is
// kept as a line of its own so a torn last line shows.
inline std::vector<std::string> fileLines(const std::filesystem::path& file) {
  const std::string bytes = tez::testing::readFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text after "[<stamp>]: " when the line has that form.
inline std::optional<std::string> stampedText(const std::string& line) {
  static const std::regex form(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2}\]: ([\s\S]*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, form)) return std::nullopt;
  return match[1].str();
}

// The texts of a log file's lines; a line without a stamp fails the test
// and shows as "<bad>".
inline std::vector<std::string> stampedTexts(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (const auto& line : fileLines(file)) {
    const auto text = stampedText(line);
    EXPECT_TRUE(text.has_value()) << "line without stamp: " << line;
    out.push_back(text.value_or("<bad>"));
  }
  return out;
}

// Sends one of this process's standard streams (STDOUT_FILENO or
// STDERR_FILENO) to a file for the life of the object.
class StreamCapture {
 public:
  StreamCapture(int stream, std::filesystem::path file) : stream_(stream), file_(std::move(file)) {
    std::fflush(nullptr);
    saved_ = ::dup(stream_);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_ < 0 || fd < 0) throw std::runtime_error("cannot capture a standard stream");
    ::dup2(fd, stream_);
    ::close(fd);
  }
  ~StreamCapture() { restore(); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Restores the stream and returns what was written meanwhile.
  std::string finish() {
    restore();
    return tez::testing::readFile(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, stream_);
    ::close(saved_);
    saved_ = -1;
  }
  int stream_;
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace tez::applog::testing
