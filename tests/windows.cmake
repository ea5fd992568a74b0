# The Windows edition's test suite, run under Wine through CTest
# (CMAKE_CROSSCOMPILING_EMULATOR). Included by tests/CMakeLists.txt on
# Windows only.
#
# The Windows side of the helpers: temporary folders, file times, and
# running the binary (without terminals or signals).
set(TEZ_WINDOWS_TEST_SUPPORT support/temp_dir_win32.cpp support/file_contents.cpp support/run_binary_win32.cpp)

# Test programs that do not run on Windows. None of them is skipped at run
# time: they are not built, so nothing passes by skipping an assertion.
#
# 1. Found by what they include: POSIX headers (fork, pipes and
#    pseudo-terminals, modes and owners, sockets) directly or through the
#    POSIX-only helpers support/output_capture.h (dup2 and a
#    pseudo-terminal), console/child_run.h (fork) and applog/log_test_util.h.
#    tez_windows_test_runs() reads each test source for them, so a new test
#    of that kind stays out of the Windows build by itself.
set(TEZ_POSIX_ONLY_INCLUDES
  "#include <(unistd|fcntl|poll|pty|termios|signal|spawn|dirent|pwd|grp)\\.h>"
  "#include <sys/"
  "#include \"(support/output_capture|console/child_run|applog/log_test_util)\\.h\"")
# 2. Named here: they build on Windows but check what Windows has not.
set(TEZ_NOT_ON_WINDOWS_REASONS
  # Check each compressed copy with the gzip, zstd and lz4 command-line
  # tools, which a Windows machine does not have. (The gzip round trips of
  # every level and piece size run there all the same, read back by our own
  # decoder: compress/gzip_members.)
  "compress/batch" "compress/parallel" "compress/round_trip"
  # Follow a running program's output as it comes and send it signals
  # (support/run_binary.h's RunningProcess has no Windows side).
  "e2e/admin_options" "e2e/terminal_run" "disk/usage"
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
    file(READ ${source} text)
    foreach(pattern ${TEZ_POSIX_ONLY_INCLUDES})
      if(text MATCHES "${pattern}")
        set(runs FALSE)
      endif()
    endforeach()
  endif()
  set(${result} ${runs} PARENT_SCOPE)
endfunction()
