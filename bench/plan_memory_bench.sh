#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Memory and time of a plan of many files: FILES .log files of 64 bytes in
# DIRS folders, all due for compression, then the same count in one folder.
# Prints, with the machine's load before each part:
#  - the dry run (-t, the listing written to a file) against
#    `find DIR -printf '%p %s %T@\n' > file`: median wall time of RUNS runs
#    each and their ratio;
#  - the peak memory (VmHWM through /usr/bin/time -v) of the dry run and of
#    a real run (2 workers, gzip -1, which compresses every file), and the
#    bytes per planned file: the peak above that of a run over an empty
#    folder, divided by the files;
#  - the peaks and bytes per file of the dry run and of the real run over
#    one folder of FILES files.
# Every run includes the program's fixed 1 s pause before the actions.
#   bench/plan_memory_bench.sh [FILES] [DIRS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
dirs=${2:-10000}
runs=${3:-3}
source bench/lib.sh
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# Runs the command under /usr/bin/time -v with its output to $work/out.txt;
# prints "<seconds> <peak KiB>".
run_measured() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%.3f %d\n", s, peak }' "$work/time.txt"
}

# The program's own log starts afresh for each run, so no run rotates it
# because an earlier one filled it.
dry_run() {  # tree
  rm -rf "$ProgramData"
  run_measured "$bin" -t --LogsDir="$1" --CompressAfterDays=2 --DeleteAfterDays=365
}

per_file() {  # peak_kib baseline_kib files
  echo "$1 $2 $3" | awk '{ printf "%.1f", ($1 - $2) * 1024 / $3 }'
}

mkdir -p "$work/empty"
baseline=$(dry_run "$work/empty" | cut -d' ' -f2)
echo "baseline: a dry run over an empty folder peaks at $baseline KiB"

# A real run over TREE (2 workers, gzip -1, every file compressed): its
# time, peak and bytes per planned file, and the files it left.
real_run() {
  local tree=$1 label=$2 seconds peak
  rm -rf "$ProgramData"
  read -r seconds peak < <(run_measured "$bin" --LogsDir="$tree" --CompressAfterDays=2 --DeleteAfterDays=365 \
    --CompressMethod=gzip --CompressLevel=1 --WorkerCount=2)
  echo "real run, ${label}2 workers, gzip -1: $seconds s, peak $peak KiB, $(per_file "$peak" "$baseline" "$files") bytes per planned file"
  echo "left uncompressed: $(find "$tree" -name '*.log' | wc -l)"
}

echo "== $files files in $dirs folders"
python3 bench/gen_tree.py "$work/tree" --files "$files" --dirs "$dirs" --age-days 5 >/dev/null
sync
load
find_times=() dry_times=() dry_peaks=()
for ((i = 0; i < runs; i++)); do
  find_times+=("$(run_measured sh -c "find '$work/tree' -printf '%p %s %T@\n' >'$work/find.txt'" | cut -d' ' -f1)")
  read -r seconds peak < <(dry_run "$work/tree")
  dry_times+=("$seconds") dry_peaks+=("$peak")
done
find_s=$(printf '%s\n' "${find_times[@]}" | median)
dry_s=$(printf '%s\n' "${dry_times[@]}" | median)
dry_peak=$(printf '%s\n' "${dry_peaks[@]}" | median)
echo "find -printf to a file: median $find_s s (${find_times[*]})"
echo "dry run, listing to a file: median $dry_s s (${dry_times[*]}), $(echo "$dry_s $find_s" | awk '{ printf "%.2f", $1 / $2 }')x find"
echo "dry run peak: median $dry_peak KiB (${dry_peaks[*]}), $(per_file "$dry_peak" "$baseline" "$files") bytes per planned file"
load
real_run "$work/tree" ""
rm -rf "$work/tree"

echo "== $files files in one folder"
python3 bench/gen_tree.py "$work/flat" --files "$files" --dirs 1 --age-days 5 >/dev/null
sync
load
flat_peaks=()
for ((i = 0; i < runs; i++)); do flat_peaks+=("$(dry_run "$work/flat" | cut -d' ' -f2)"); done
flat_peak=$(printf '%s\n' "${flat_peaks[@]}" | median)
echo "dry run peak, one folder: median $flat_peak KiB (${flat_peaks[*]}), $(per_file "$flat_peak" "$baseline" "$files") bytes per planned file"
load
real_run "$work/flat" "one folder, "
rm -rf "$work/flat"
