#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A million files: 1,000,000 .log files of 64 bytes in 10,000 folders, all
# due for compression. Prints the time and peak memory (/usr/bin/time -v) of
# a test-mode run (the plan listed, nothing touched), beside
# `find -printf` over the same tree, and then of a real run with 2 workers
# at gzip -1, which compresses every file.
#   bench/million_bench.sh [FILES] [DIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
dirs=${2:-10000}
source bench/lib.sh
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

python3 bench/gen_tree.py "$work/tree" --files "$files" --dirs "$dirs" --age-days 5 >/dev/null
sync

# Runs the command under /usr/bin/time -v; prints "<label>: <seconds> s, peak <KiB> KiB".
measure() {
  local label=$1
  shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -v label="$label" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%s: %.2f s, peak %d KiB\n", label, s, peak }' "$work/time.txt"
}

echo "$files files in $dirs folders"
measure "find -printf" sh -c "find '$work/tree' -type f -printf '%s %T@\n' >/dev/null"
measure "test-mode run (includes the fixed 1 s pause)" \
  "$bin" -t --LogsDir="$work/tree" --CompressAfterDays=2 --DeleteAfterDays=365
measure "real run, 2 workers, gzip -1 (includes the fixed 1 s pause)" \
  "$bin" --LogsDir="$work/tree" --CompressAfterDays=2 --DeleteAfterDays=365 --CompressMethod=gzip \
  --CompressLevel=1 --WorkerCount=2
echo "left uncompressed: $(find "$work/tree" -name '*.log' | wc -l)"
