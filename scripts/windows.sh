#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows edition, from Debian: installs the MinGW-w64 cross toolchain
# and Wine, cross-builds tez-log-rotation.exe and its tests into build-win/,
# checks the program imports only KERNEL32 and msvcrt, runs the Windows
# test suite under Wine through CTest (printing how many test programs and
# tests ran), packs build-win/tez-log-rotation-<version>-win64.zip, builds
# the installer build-win/tez-log-rotation-<version>-win64.msi with wixl and
# tests it under Wine (install, upgrade, uninstall). Prints the time of
# each step.
#   scripts/windows.sh            everything
#   BUILD_WIN_DIR=dir scripts/windows.sh
#   TEZ_JOBS=N    compilers and test processes at a time (default: the processors)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_WIN_DIR:-build-win}
jobs=${TEZ_JOBS:-$(nproc)}

step_start=0
step() {
  if (( step_start > 0 )); then echo "== ${step_name}: $(( $(date +%s) - step_start )) s"; fi
  step_name=$1
  step_start=$(date +%s)
  [[ -n $step_name ]] && echo "== ${step_name} ..."
  return 0
}

step "install the cross toolchain and Wine"
needed=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || needed+=(mingw-w64 g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || needed+=(wine)
[[ -d /usr/include/fmt ]] || needed+=(libfmt-dev)
[[ -d /usr/include/nlohmann ]] || needed+=(nlohmann-json3-dev)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || needed+=(googletest)
command -v cmake >/dev/null || needed+=(cmake)
command -v wixl >/dev/null || needed+=(wixl)
command -v msibuild >/dev/null || needed+=(msitools)
if (( ${#needed[@]} > 0 )); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${needed[@]}"
fi

step "configure and cross-build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

step "check the program's imports"
imports=$(x86_64-w64-mingw32-objdump -p "$build/tez-log-rotation.exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
echo "imports: $imports"
if [[ $(echo "$imports" | tr 'A-Z' 'a-z') != "kernel32.dll msvcrt.dll " ]]; then
  echo "tez-log-rotation.exe must import only KERNEL32 and msvcrt" >&2
  exit 1
fi

step "run the Windows tests under Wine"
# A Wine prefix of the build's own, and one persistent server, so each of
# the many test processes starts in a tenth of a second.
export WINEPREFIX=${WINEPREFIX:-$PWD/$build/wine-prefix}
export WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true   # makes the prefix once
# Tests that cannot pass on Windows yet, each with its reason; ctest lists
# them as not run. Every other test of tests/windows.cmake's set must pass.
not_yet=()
exclude=$(IFS='|'; echo "${not_yet[*]}")
ctest_log=$build/ctest-windows.log
status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" -E "^(${exclude})\$" 2>&1 | tee "$ctest_log" || status=$?
# Each program is asked for its tests as ctest loads the suite; a program
# that Wine failed to start then gave no list and nothing ran at all. That
# load alone is tried once more; a failure of any test stands.
if (( status != 0 )) && grep -q 'Error running test executable' "$ctest_log" && ! grep -q ' tests failed out of ' "$ctest_log"; then
  echo "== Wine failed to start a test program while the suite was listed; listing and running it again"
  status=0
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" -E "^(${exclude})\$" 2>&1 | tee "$ctest_log" || status=$?
fi
# How many ran, before any second try.
ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$ctest_log" | tail -1)
# A test process that lost its connection to the Wine server, or that Wine
# started and ended before the test began, never ran our code: Wine printed
# "wine client error", or the test printed no "[ RUN      ]" line at all.
# Only when every failure is of that kind are the failed tests run once
# more; any other failure stands as it is.
failed=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p' "$ctest_log")
if (( status != 0 )) && [[ -n $failed ]]; then
  wine_only=1
  while read -r name; do
    # The output ctest printed for this failure, up to the next test's start.
    output=$(sed -n "/Test *#[0-9]*: ${name//\//\\/} /,/Start /p" "$ctest_log")
    if ! grep -q '^wine client error' <<<"$output" && grep -qF '[ RUN      ]' <<<"$output"; then
      wine_only=0
    fi
  done <<<"$failed"
  if (( wine_only )); then
    echo "== the Wine server dropped a test process; running the failed tests again: $(echo $failed)"
    status=0
    ctest --test-dir "$build" --output-on-failure --rerun-failed 2>&1 | tee -a "$ctest_log" || status=$?
  fi
fi
# What ran: each test program is one of the suite's executables.
programs=$(find "$build/tests" -maxdepth 1 -name 'test_*.exe' | wc -l)
echo "Windows suite: ${programs} test programs, ${ran:-0} tests run, ${#not_yet[@]} left out"
if (( status != 0 )); then exit "$status"; fi

step "pack the ZIP"
(cd "$build" && cpack -G ZIP >/dev/null)
ls -l "$build"/tez-log-rotation-*-win64.zip

step "build the MSI"
msi=$(bash packaging/windows/build-msi.sh "$build")
ls -l "$msi"

step "install, upgrade and uninstall the MSI under Wine"
# The upgrade is a package of the same files and UpgradeCode, one patch
# version higher, built beside the real one.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
newer=$(bash packaging/windows/build-msi.sh "$build" "${version%.*}.$(( ${version##*.} + 1 ))" "$build/msi-newer/newer.msi")
bash tests/packaging/msi_wine_test.sh "$msi" "$newer"

step ""
