# The Windows edition's test suite, run under Wine through CTest
# (CMAKE_CROSSCOMPILING_EMULATOR). Included by tests/CMakeLists.txt on
# Windows only.
#
# The Windows side of the helpers: temporary folders, file times, and
# running the binary (without terminals or signals).
set(TEZ_WINDOWS_TEST_SUPPORT support/temp_dir_win32.cpp support/run_binary_win32.cpp)

# Test programs that do not run on Windows, each with its reason. None of
# them is skipped at run time: they are not built, so nothing passes by
# skipping an assertion.
set(TEZ_NOT_ON_WINDOWS_REASONS
  # Start the real binary with fork/exec, pipes and pseudo-terminals
  # (support/run_binary.cpp), or capture standard output through dup2 and a
  # pseudo-terminal (support/output_capture.h): POSIX process and terminal
  # machinery with no Windows side yet.
  "applog/fault_suite" "applog/load" "applog/file_writer" "applog/location" "applog/log_system"
  "applog/rotation" "compress/registry" "config/cli" "config/config" "config/show_config"
  "console/badge" "console/color" "console/progress" "disk/usage" "run/execute" "run/scan_walk"
  "e2e/admin_options" "e2e/data_safety" "e2e/run" "e2e/terminal_run"
  # Check each compressed copy with the gzip, zstd and lz4 command-line
  # tools, started through support/run_binary.cpp.
  "compress/batch" "compress/parallel" "compress/round_trip"
  # Assert POSIX permission bits, owners, symbolic links made with
  # symlink(), FIFOs or signals sent with kill(): ideas Windows has not.
  "base/remove" "compress/copy" "compress/fault_suite" "compress/format" "compress/resume"
  "run/stop_handler"
)
set(TEZ_NOT_ON_WINDOWS "")
foreach(test ${TEZ_NOT_ON_WINDOWS_REASONS})
  if(TEZ_NOT_ON_WINDOWS)
    string(APPEND TEZ_NOT_ON_WINDOWS "|")
  endif()
  string(APPEND TEZ_NOT_ON_WINDOWS "/${test}_test\\.cpp$")
endforeach()
