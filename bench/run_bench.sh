#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Whole-run benchmarks of the worker pool (the fixed one-second pause is
# subtracted from our figures):
#   scaling   2,000 files of 256 KiB, gzip -6, with 1 and with 2 workers
#   overhead  20,000 files of 1 KiB compressed and 20,000 deleted in one run,
#             against find -exec gzip -6 {} + and find -delete on an identical tree
#   whole     100,000 files in 1,000 directories, all due, per method
#   bench/run_bench.sh [scaling|overhead|whole|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
source bench/lib.sh

# Runs the tool for real on a tree and prints the seconds it took minus the pause.
tez() {
  local dir=$1; shift
  echo "$(timed "$bin" --LogsDir="$dir" "$@") - 1" | bc
}

if [[ $which == scaling || $which == all ]]; then
  for workers in 1 2; do
    rm -rf "$work/t"
    python3 bench/gen_tree.py "$work/t" --files 2000 --dirs 20 --size 262144 --age-days 5 >/dev/null
    sync
    echo "scaling: 2000 x 256 KiB gzip -6, $workers worker(s): $(tez "$work/t" --CompressLevel=6 --WorkerCount=$workers) s"
  done
fi

if [[ $which == overhead || $which == all ]]; then
  make_tree() {
    rm -rf "$1"
    python3 bench/gen_tree.py "$1/c" --files 20000 --dirs 200 --size 1024 --age-days 5 --ext .log >/dev/null
    python3 bench/gen_tree.py "$1/d" --files 20000 --dirs 200 --size 1024 --age-days 400 --ext .gz >/dev/null
    sync
  }
  make_tree "$work/f"
  find_way() {
    find "$1/c" -type f -name '*.log' -exec gzip -6 {} +
    find "$1/d" -type f -name '*.gz' -delete
  }
  echo "overhead: find -exec gzip -6 + find -delete: $(timed find_way "$work/f") s"
  for workers in 1 2; do
    make_tree "$work/o"
    echo "overhead: tez with $workers worker(s): $(tez "$work/o" --CompressLevel=6 --WorkerCount=$workers --CompressAfterDays=2 --DeleteAfterDays=365) s"
  done
fi

if [[ $which == whole || $which == all ]]; then
  for method in gzip zstd lz4; do
    rm -rf "$work/w"
    python3 bench/gen_tree.py "$work/w" --files 100000 --dirs 1000 --size 1024 --age-days 5 >/dev/null
    sync
    echo "whole: 100,000 x 1 KiB, $method default level, 2 workers: $(tez "$work/w" --CompressMethod=$method --WorkerCount=2) s"
  done
fi
