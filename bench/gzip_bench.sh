#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# gzip against the durable libdeflate-gzip, side by side in one run:
#   corpus   the mixed corpus of compress_bench.sh on one core, levels 6
#            and 9: bench/compress_one (copy made durable, then the source
#            removed) against `libdeflate-gzip -k -LEVEL FILES; sync COPIES;
#            rm FILES`
#   bigfile  one big text log (1 GiB): ours on 1 and 2 threads against the
#            same single-core libdeflate-gzip -6 made durable
#   small    bench/small_files_bench.sh (20,000 small files against the
#            careful find + gzip), with 3 pairs
# Each pair runs ROUNDS times (default 3), alternating, after a sync; the
# median time is printed with the size, the ratios to the tool, and the peak
# resident memory (also per thread for ours).
#
# usage: bench/gzip_bench.sh [corpus] [bigfile] [small]   (default: all three)
#   ROUNDS=N  TOTAL_MIB=N (corpus, default 256)  BIGFILE_MIB=N (default 1024)
#   --work DIR (default $TMPDIR/tez-gzip-bench; corpus and log kept there)
#   BUILD_DIR (default build): where bench/compress_one is
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/measure.sh

rounds=${ROUNDS:-3}
total_mib=${TOTAL_MIB:-256}
max_mib=64
big_mib=${BIGFILE_MIB:-1024}
work="${TMPDIR:-/tmp}/tez-gzip-bench"
binary="${BUILD_DIR:-build}/bench/compress_one"
parts=()
while (($#)); do
  case "$1" in
    --work) work=$2; shift 2 ;;
    corpus | bigfile | small) parts+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#parts[@]})) || parts=(corpus bigfile small)
[[ -x $binary ]] || { echo "missing $binary: build the target compress_one first" >&2; exit 1; }
command -v libdeflate-gzip >/dev/null || { echo "libdeflate-gzip is missing (Debian: libdeflate-tools)" >&2; exit 1; }
mkdir -p "$work"
binary=$(realpath "$binary")

# Runs the command; prints "seconds peak_kib cpu_seconds" (user + system
# time: on a machine shared with other work it moves far less than the
# wall-clock time).
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")" \
    "$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$work/time.txt")"
}

# Hard links to the inputs in a fresh folder: both sides remove the links
# they compressed, never the inputs.
fresh_scratch() {  # source files...
  rm -rf "$work/scratch"
  mkdir -p "$work/scratch"
  ln "$@" "$work/scratch/"
  sync
}

# The durable tool: compresses every file, syncs every copy, removes the
# sources (-f: the files are hard links).
durable_tool() {  # level files...
  local level=$1
  shift
  libdeflate-gzip -k -f "-$level" "$@"
  sync "${@/%/.gz}"
  rm -f "$@"
}
export -f durable_tool

copies_size() { find "$work/scratch" -name '*.gz' -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

# Runs ours (compress_one with the given threads) and the tool ROUNDS
# times each, alternating, and prints the two rows and the ratios.
pair() {  # label threads level inputs...
  local label=$1 threads=$2 level=$3
  shift 3
  local -a ours_t tool_t ours_c tool_c
  local ours_size tool_size ours_peak=0 tool_peak=0 seconds peak cpu
  for ((round = 1; round <= rounds; round++)); do
    fresh_scratch "$@"
    read -r seconds peak cpu < <(measure "$binary" --threads "$threads" gzip "$level" "$work"/scratch/*)
    ours_t+=("$seconds"); ours_c+=("$cpu"); ours_size=$(copies_size); ((peak > ours_peak)) && ours_peak=$peak
    fresh_scratch "$@"
    read -r seconds peak cpu < <(measure bash -c 'durable_tool "$@"' _ "$level" "$work"/scratch/*)
    tool_t+=("$seconds"); tool_c+=("$cpu"); tool_size=$(copies_size); ((peak > tool_peak)) && tool_peak=$peak
  done
  local ours_m tool_m ours_cm tool_cm
  ours_m=$(printf '%s\n' "${ours_t[@]}" | median)
  tool_m=$(printf '%s\n' "${tool_t[@]}" | median)
  ours_cm=$(printf '%s\n' "${ours_c[@]}" | median)
  tool_cm=$(printf '%s\n' "${tool_c[@]}" | median)
  printf '%-34s %8.2f s (cpu %7.2f s) %12d B %9d KiB (%d KiB per thread)   rounds: %s\n' \
    "tez gzip -$level, $threads thread(s)" "$ours_m" "$ours_cm" "$ours_size" "$ours_peak" $((ours_peak / threads)) \
    "${ours_t[*]}"
  printf '%-34s %8.2f s (cpu %7.2f s) %12d B %9d KiB   rounds: %s\n' "libdeflate-gzip -$level -k, sync, rm" \
    "$tool_m" "$tool_cm" "$tool_size" "$tool_peak" "${tool_t[*]}"
  printf '%s: time %.3fx (cpu %.3fx), size %.4fx, speed-up %.2fx; load %s\n\n' "$label" \
    "$(echo "$ours_m / $tool_m" | bc -l)" "$(echo "$ours_cm / $tool_cm" | bc -l)" \
    "$(echo "$ours_size / $tool_size" | bc -l)" "$(echo "$tool_m / $ours_m" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

for part in "${parts[@]}"; do
  case $part in
    corpus)
      corpus="$work/corpus"
      text_corpus "$corpus" "$total_mib" "$max_mib"
      mapfile -t files < <(find "$corpus" -maxdepth 1 -name '*.log' | sort)
      echo "== corpus: ${#files[@]} files, $(cat "${files[@]}" | wc -c) bytes, one core (targets: time <= 1.05x, size <= 1.01x)"
      pair "corpus level 6" 1 6 "${files[@]}"
      pair "corpus level 9" 1 9 "${files[@]}"
      ;;
    bigfile)
      log="$work/big.log"
      if [[ ! -f $log || $(stat -c %s "$log") -ne $((big_mib * 1024 * 1024)) ]]; then
        rm -rf "$work/gen" "$log"
        python3 bench/gen_text_logs.py "$work/gen" --total-mib "$big_mib" --min-kib 1 --max-mib "$big_mib" >&2
        mv "$(find "$work/gen" -name '*.log' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)" "$log"
        truncate -s $((big_mib * 1024 * 1024)) "$log"
        rm -rf "$work/gen"
      fi
      echo "== one log of $(stat -c %s "$log") bytes, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)" \
        "(target on 2 threads: speed-up >= 1.8x, size <= 1.01x)"
      pair "big log, 2 threads" 2 6 "$log"
      pair "big log, 1 thread" 1 6 "$log"
      ;;
    small)
      echo "== 20,000 small files (ratios to the careful find + gzip; lower is faster)"
      bash bench/small_files_bench.sh 3
      ;;
  esac
done
rm -rf "$work/scratch"
