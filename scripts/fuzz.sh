#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ with clang 16 and runs
# each for SECONDS (default 60) on a temporary copy of its seed corpus, so new
# inputs never land in the repository. The targets run side by side, as many
# at once as there are processors (TEZ_JOBS=N sets it), each on one; their
# results are printed in order once all have ended. Exits non-zero on any crash, timeout,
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
jobs=${TEZ_JOBS:-$(nproc)}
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
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# --- run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/logs"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target: its run's output goes to its log, its exit status to a file.
run_target() {
  local target=$1 corpus=$work/$1 status=0
  mkdir -p "$corpus" "$build/artifacts/$target"
  cp -R "fuzz/corpus/$target/." "$corpus/"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$target/")
  if [[ -f fuzz/$target.dict ]]; then options+=(-dict="fuzz/$target.dict"); fi
  "$build/fuzz/${target}_fuzz" "${options[@]}" "$corpus" >"$build/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $target for ${seconds}s (log: $build/logs/$target.log)"
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  status=$(cat "$work/$target.status" 2>/dev/null || echo "none")
  if [[ $status != 0 ]]; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (exit $status); input kept in $build/artifacts/$target/" >&2
    failed+=("$target")
    continue
  fi
  # The last status line ("#N DONE cov: ... ft: ... corp: ...") and the counts.
  echo "fuzz: $target: $(grep -E '^#[0-9]+' "$log" | tail -n 1)"
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) ran ${seconds}s each without a finding"
