#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the test suite again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every test program that starts threads or
# signals a run (the "threads" label tests/CMakeLists.txt gives them) under
# ThreadSanitizer. Any sanitizer report fails the run.
# Each program runs in one of the two builds, and under UBSan in both: the
# address build runs the programs without the label, the thread build
# (ThreadSanitizer with UBSan) those with it; "address" and "thread" are
# the two halves of "all", as .ci/run calls them. Both run their tests in
# parallel through CTest, one test per process.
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

if [[ $which == address || $which == all ]]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_SANITIZE=address,undefined -DTEZ_WERROR=ON -DTEZ_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  # The packaging tests check files, not code; they run in the plain build.
  # The programs of the "threads" label are the thread build's (see above).
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^packaging\.' -LE '^threads$'
fi

if [[ $which == thread || $which == all ]]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_SANITIZE=thread,undefined -DTEZ_WERROR=ON -DTEZ_BUILD_BENCHMARKS=OFF >/dev/null
  mapfile -t targets < build-tsan/threaded_tests.txt
  echo "thread sanitizer: ${#targets[@]} programs: ${targets[*]}"
  cmake --build build-tsan -j "$jobs" --target tez-log-rotation "${targets[@]}"
  # The heavy scenarios run at a reduced size here; the plain build runs
  # them at their default size.
  export TEZ_LARGE_PLAN_FILES=${TEZ_LARGE_PLAN_FILES:-2000}
  # Only the labelled programs are built here: the others show in CTest as
  # <program>_NOT_BUILT without the label, so -L leaves them out.
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^threads$'
fi
