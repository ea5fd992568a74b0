#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the test suite again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every test program that starts threads or
# signals a run (the "threads" label tests/CMakeLists.txt gives them) under
# ThreadSanitizer. Any sanitizer report fails the run.
# Each program runs in one of the two builds: the address build runs the
# programs without the label, the thread build those with it; "address"
# and "thread" are the two halves of "all", as .ci/run calls them. (GCC's
# UBSan beside ThreadSanitizer reports races on its own descriptors, so the
# thread build has ThreadSanitizer alone.) Both run their tests in parallel
# through CTest, one test per process.
#   scripts/sanitize.sh [address|thread|all]
#   TEZ_JOBS=N    processes at a time (default: the processors)
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
jobs=${TEZ_JOBS:-$(nproc)}
scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A new build folder is made for Ninja when it is installed: Make builds
# several named targets one after another, Ninja all of them at once.
configure() {  # folder, then CMake options
  local folder=$1 generator=()
  shift
  if [[ ! -f $folder/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$folder" "${generator[@]}" "$@" >/dev/null
}
# The test programs of a configured folder, one a line.
test_programs() {
  cmake --build "$1" --target help | sed -nE 's/^(\.\.\. )?(test_[A-Za-z0-9_]*)(: phony)?$/\2/p'
}
# Builds the program and the test programs named; with Make, whose named
# targets would be built one after another, everything instead.
build_programs() {  # folder, then test programs
  local folder=$1
  shift
  if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$folder/CMakeCache.txt"; then
    cmake --build "$folder" -j "$jobs" --target tez-log-rotation "$@"
  else
    cmake --build "$folder" -j "$jobs"
  fi
}

if [[ $which == address || $which == all ]]; then
  configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_SANITIZE=address,undefined -DTEZ_WERROR=ON -DTEZ_BUILD_BENCHMARKS=OFF
  # The programs of the "threads" label are the thread build's (see above).
  # Where they are not built, CTest shows them as <program>_NOT_BUILT: those
  # are left out by name.
  mapfile -t threaded < build-asan/threaded_tests.txt
  mapfile -t programs < <(test_programs build-asan | grep -vxF -f build-asan/threaded_tests.txt)
  build_programs build-asan "${programs[@]}"
  not_built=$(IFS='|'; echo "${threaded[*]}")
  # The packaging tests check files, not code; they run in the plain build.
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E "^packaging\.|^(${not_built})_NOT_BUILT\$" -LE '^threads$'
fi

if [[ $which == thread || $which == all ]]; then
  configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_SANITIZE=thread -DTEZ_WERROR=ON -DTEZ_BUILD_BENCHMARKS=OFF
  mapfile -t targets < build-tsan/threaded_tests.txt
  echo "thread sanitizer: ${#targets[@]} programs: ${targets[*]}"
  build_programs build-tsan "${targets[@]}"
  # The heavy scenarios run at a reduced size here; the plain build runs
  # them at their default size.
  export TEZ_LARGE_PLAN_FILES=${TEZ_LARGE_PLAN_FILES:-2000}
  # Programs without the label show in CTest as <program>_NOT_BUILT when
  # they are not built, and -L leaves them out with the rest.
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^threads$'
fi
