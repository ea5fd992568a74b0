// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the application-log tests: reading log files back as
// lines, checking the "[<stamp>]: <text>" form, and (POSIX only) planting a
// link, FIFO or other non-file where the log expects its own file.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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

#ifndef _WIN32
// What someone else may have put at a name the log uses.
enum class Planted { symlinkToVictim, danglingLink, fifo, directory, socket, device };

inline const char* plantedName(Planted kind) {
  switch (kind) {
    case Planted::symlinkToVictim: return "link to another file";
    case Planted::danglingLink: return "dangling link";
    case Planted::fifo: return "FIFO";
    case Planted::directory: return "directory";
    case Planted::socket: return "socket";
    case Planted::device: return "character device";
  }
  return "?";
}

// Puts the kind of entry at `path`; a link points at `victim` (or, dangling,
// at `victim` + ".absent"). False when this machine does not allow it (a
// device node needs privileges).
inline bool plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& victim) {
  switch (kind) {
    case Planted::symlinkToVictim:
      std::filesystem::create_symlink(victim, path);
      return true;
    case Planted::danglingLink:
      std::filesystem::create_symlink(victim.string() + ".absent", path);
      return true;
    case Planted::fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case Planted::directory: return std::filesystem::create_directory(path);
    case Planted::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.string().size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      // The socket file stays after the descriptor is closed.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
    case Planted::device: return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;  // like /dev/null
  }
  return false;
}

// Runs the step on its own thread. Should it block opening the FIFO (it
// waits for a reader), the FIFO is opened for reading to let it finish, and
// the result is false.
inline bool finishesWithoutBlockingOn(const std::filesystem::path& fifo, const std::function<void()>& step) {
  std::packaged_task<void()> task(step);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  int reader = -1;
  if (!finished) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  runner.join();
  if (reader >= 0) ::close(reader);
  return finished;
}

#endif  // _WIN32

}  // namespace tez::applog::testing
