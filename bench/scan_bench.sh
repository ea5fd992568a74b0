#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times a test-mode run over a tree of 100,000 files in 1,000 directories,
# all left alone, beside `find -printf '%s %T@'` on the same tree. The scan's
# own cost is the run on the tree minus the run on an empty tree (which
# removes the fixed one-second pause and the start-up).
#   bench/scan_bench.sh [FILES] [DIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
dirs=${2:-1000}
source bench/lib.sh
python3 bench/gen_tree.py "$work/tree" --files "$files" --dirs "$dirs" --age-days 1
mkdir -p "$work/empty"
# Thresholds far above the files' age: every file is visited and left alone.
run() { "$bin" -t --LogsDir="$1" --CompressAfterDays=30 --DeleteAfterDays=60 >/dev/null; }
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs 5 --export-markdown "$work/result.md" \
    -n "find" "find $work/tree -type f -printf '%s %T@\n' >/dev/null" \
    -n "tez on empty tree" "$bin -t --LogsDir=$work/empty --CompressAfterDays=30 --DeleteAfterDays=60 >/dev/null" \
    -n "tez on tree" "$bin -t --LogsDir=$work/tree --CompressAfterDays=30 --DeleteAfterDays=60 >/dev/null"
  cat "$work/result.md"
else
  echo "find:  $(timed find "$work/tree" -type f -printf '%s %T@\n')"
  echo "empty: $(timed run "$work/empty")"
  echo "tree:  $(timed run "$work/tree")"
fi
