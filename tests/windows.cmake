# SPDX-License-Identifier: Apache-2.0
# The Windows edition's test suite, run under Wine through CTest
# (CMAKE_CROSSCOMPILING_EMULATOR). Included by tests/CMakeLists.txt on
# Windows only.
#
# The Windows side of the helpers: temporary folders, file times, and
# running the binary (without terminals or signals).
set(TEZ_WINDOWS_TEST_SUPPORT support/temp_dir_win32.cpp support/file_contents.cpp support/run_binary_win32.cpp)

# Test programs that do not run on Windows. None of them is skipped at run
# time: they are not built, so nothing passes by skipping an assertion.
# The set-up the others need (capturing a standard stream, read-only files,
# the environment, a writer holding a file, error texts, UTF-8 names) has a
# Windows side in support/.
#
# 1. Found by what they include: POSIX headers (fork, pipes and
#    pseudo-terminals, modes and owners, sockets) directly or through the
#    POSIX-only helper console/child_run.h (fork). tez_windows_test_runs()
#    reads each test source for them, so a new test of that kind stays out
#    of the Windows build by itself. What a test keeps between
#    "#ifndef _WIN32" and the next "#endif" (its POSIX headers, a case about
#    FIFOs or owners) does not count: that part is not built on Windows, and
#    the rest runs there. Left out this way today, each for:
#    applog/location       the default log place as root and as nobody (fork,
#                          setuid), umask modes, FIFOs and sockets planted
#    compress/crash_points the simulator puts modes and nanosecond times back
#                          with chmod and utimensat; zlib is not in this build
#    config/config         the trust check by owner and mode (chown, chmod,
#                          umask), the /etc and HOME places, /proc, /dev/full
#    config/show_config    the /etc, HOME and XDG places, FIFOs
#    disk/usage            the mount table (/proc/self/mountinfo) and statvfs
#    e2e/data_safety       signals inside the run, inotify, rlimits, fork
#    e2e/hostile_tree      hard links, sparse files, names that are not UTF-8
#    e2e/run               times set with utimensat, links, POSIX modes
#    run/stop_handler      SIGINT and SIGTERM sent to the process
set(TEZ_POSIX_ONLY_INCLUDES
  "#include <(unistd|fcntl|poll|pty|termios|signal|spawn|dirent|pwd|grp)\\.h>"
  "#include <sys/"
  "#include \"console/child_run\\.h\"")
# 2. Named here: they build on Windows but check what Windows has not.
set(TEZ_NOT_ON_WINDOWS_REASONS
  # Follows a running program's output as it comes on a pseudo-terminal and
  # sends it signals (support/run_binary.h's RunningProcess has no Windows
  # side).
  "e2e/terminal_run"
  # Reads the Linux mount table (also left out by its includes).
  "disk/usage"
  # Reads the system's table of writers, which Windows does not keep (a
  # writer there is refused by the sharing mode instead), through a
  # RunningProcess writer.
  "execute/open_writers"
  # Measures the resident set in /proc/self/status, which Windows has not.
  "platform/release_memory"
)
set(TEZ_NOT_ON_WINDOWS "^$")
foreach(test ${TEZ_NOT_ON_WINDOWS_REASONS})
  string(APPEND TEZ_NOT_ON_WINDOWS "|/${test}_test\\.cpp$")
endforeach()

# Sets `result` to TRUE when the test source builds and runs on Windows.
function(tez_windows_test_runs source result)
  set(runs TRUE)
  if(source MATCHES "${TEZ_NOT_ON_WINDOWS}")
    set(runs FALSE)
  else()
    file(READ ${source} whole)
    # The text less its POSIX-only blocks.
    set(text "")
    while(TRUE)
      string(FIND "${whole}" "#ifndef _WIN32" start)
      if(start EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${whole}" 0 ${start} before)
      string(APPEND text "${before}")
      string(SUBSTRING "${whole}" ${start} -1 whole)
      string(FIND "${whole}" "#endif" end)
      if(end EQUAL -1)
        set(whole "")
        break()
      endif()
      math(EXPR end "${end} + 6")
      string(SUBSTRING "${whole}" ${end} -1 whole)
    endwhile()
    string(APPEND text "${whole}")
    foreach(pattern ${TEZ_POSIX_ONLY_INCLUDES})
      if(text MATCHES "${pattern}")
        set(runs FALSE)
      endif()
    endforeach()
  endif()
  set(${result} ${runs} PARENT_SCOPE)
endfunction()
