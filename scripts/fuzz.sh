#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ with clang 16 and runs
# each for SECONDS (default 60) on a temporary copy of its seed corpus, so new
# inputs never land in the repository. Exits non-zero on any crash, timeout,
# leak, memory blow-up or sanitizer report; the input that caused it is kept
# in build-fuzz/artifacts/<target>/ and the run's output in build-fuzz/logs/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: config cli highlight ext
#
# Safe to rerun: packages are installed only when missing (as root, or
# through sudo) and the build is incremental.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(config cli highlight ext); fi

cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz

for target in "${targets[@]}"; do
  if [[ ! -f fuzz/${target}_fuzz.cpp ]]; then
    echo "fuzz: no target '$target' (fuzz/${target}_fuzz.cpp)" >&2
    exit 2
  fi
done

# --- toolchain: the project's packages, then clang 16 with its runtime
# (GCC has no libFuzzer).
bash scripts/setup.sh clang-16 libclang-rt-16-dev

# --- build
# libstdc++ 12 offers <expected> only when __cpp_concepts >= 202002L; clang 16
# implements what it needs but still advertises 201907L, so the value is set
# here (-Wno-macro-redefined silences the notice about the override).
# _GLIBCXX_ASSERTIONS turns out-of-range indexing into a crash the fuzzer
# sees; -fno-sanitize-recover makes every UBSan report fatal. -O1 with
# assertions kept (no NDEBUG) is the usual trade-off for fuzzing speed.
flags="-Wno-macro-redefined -D__cpp_concepts=202002L -D_GLIBCXX_ASSERTIONS -fno-sanitize-recover=all"
cmake -S "$root" -B "$build" \
  -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DTEZ_SANITIZE=fuzzer-no-link,address,undefined \
  -DTEZ_BUILD_TESTS=OFF \
  -DTEZ_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}"

# --- run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/logs"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=()
for target in "${targets[@]}"; do
  corpus=$work/$target
  mkdir -p "$corpus" "$build/artifacts/$target"
  cp -R "fuzz/corpus/$target/." "$corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$target/")
  if [[ -f fuzz/$target.dict ]]; then options+=(-dict="fuzz/$target.dict"); fi
  log=$build/logs/$target.log
  echo "fuzz: $target for ${seconds}s (log: $log)"
  status=0
  "$build/fuzz/${target}_fuzz" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (exit $status); input kept in $build/artifacts/$target/" >&2
    failed+=("$target")
    continue
  fi
  # The last status line ("#N DONE cov: ... ft: ... corp: ...") and the counts.
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) ran ${seconds}s each without a finding"
