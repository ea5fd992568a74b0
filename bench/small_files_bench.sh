#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Many small files, made durable: 20,000 .log files of 1 KiB due for
# compression at gzip -6 and 20,000 .old files due for deletion, in 200
# folders. Each pair runs our tool (minus its fixed one-second pause) and
# the careful administrator's equivalent, which also makes its copies
# durable before removing the sources:
#   find DIR -name '*.log' -exec gzip -6 -k {} +; sync -f DIR;
#   find DIR \( -name '*.log' -o -name '*.old' \) -delete
# the same with libdeflate-gzip, the encoder we use (when installed), and,
# for reference, the plain `find -exec gzip` that leaves its copies
# unsynced. The pairs are interleaved and every run starts after a `sync`,
# so none pays for another's dirty pages; the median of the ratios is
# printed per worker count, with the machine's load at start and end (the
# figures are only as quiet as the machine).
# With --syscalls, one run of ours over a tree of FILES .log and FILES .old
# files (default 1,000 each, in 20 folders) under strace -f -c instead: the
# system calls per file (both kinds counted), the commonest first.
#   bench/small_files_bench.sh [PAIRS] [FILES]
#   bench/small_files_bench.sh --syscalls [FILES] [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --syscalls ]]; then
  files=${2:-1000}
  source bench/lib.sh
  python3 bench/gen_tree.py "$work/t" --files "$files" --dirs 20 --size 1024 --age-days 5 --ext .log >/dev/null
  python3 bench/gen_tree.py "$work/t" --files "$files" --dirs 20 --size 1024 --age-days 400 --ext .old >/dev/null
  sync
  strace -f -c -o "$work/calls.txt" "$bin" --LogsDir="$work/t" --CompressLevel=6 --CompressMethod=gzip \
    --WorkerCount="${3:-1}" --CompressAfterDays=2 --DeleteAfterDays=365 --CompressFileTypes=.log \
    --DeleteFileTypes=.old >/dev/null
  # Lines of the summary: % time, seconds, usecs/call, calls, [errors,] name.
  awk -v files=$((2 * files)) '$4 ~ /^[0-9]+$/ && $NF != "total" {
      total += $4; printf "%-20s %6.2f\n", $NF, $4 / files }
    END { printf "%-20s %6.2f\n", "all", total / files }' "$work/calls.txt" | sort -k2 -g -r | head -20
  exit 0
fi
pairs=${1:-5}
files=${2:-20000}
source bench/lib.sh

# A fresh tree: the .log files 5 days old, the .old files 400 days old.
make_tree() {
  rm -rf "$1"
  python3 bench/gen_tree.py "$1" --files "$files" --dirs 200 --size 1024 --age-days 5 --ext .log >/dev/null
  python3 bench/gen_tree.py "$1" --files "$files" --dirs 200 --size 1024 --age-days 400 --ext .old >/dev/null
  sync
}
ours() {
  local workers=$1 dir=$2
  echo "$(timed "$bin" --LogsDir="$dir" --CompressLevel=6 --CompressMethod=gzip --WorkerCount="$workers" \
    --CompressAfterDays=2 --DeleteAfterDays=365 --CompressFileTypes=.log --DeleteFileTypes=.old) - 1" | bc
}
careful() {
  find "$1" -name '*.log' -exec gzip -6 -k {} +
  sync -f "$1"
  find "$1" \( -name '*.log' -o -name '*.old' \) -delete
}
careful_deflate() {
  find "$1" -name '*.log' -exec libdeflate-gzip -6 -k {} +
  sync -f "$1"
  find "$1" \( -name '*.log' -o -name '*.old' \) -delete
}
plain() {
  find "$1" -name '*.log' -exec gzip -6 {} +
  find "$1" -name '*.old' -delete
}

deflate=false
command -v libdeflate-gzip >/dev/null && deflate=true
echo "load at start: $(cat /proc/loadavg)"
for workers in 1 2; do
  ratios=()
  deflateRatios=()
  plainRatios=()
  for ((i = 1; i <= pairs; i++)); do
    make_tree "$work/a"
    a=$(ours "$workers" "$work/a")
    make_tree "$work/b"
    b=$(timed careful "$work/b")
    make_tree "$work/c"
    c=$(timed plain "$work/c")
    d=0
    if $deflate; then
      make_tree "$work/d"
      d=$(timed careful_deflate "$work/d")
      deflateRatios+=("$(echo "scale=3; $a / $d" | bc)")
    fi
    ratios+=("$(echo "scale=3; $a / $b" | bc)")
    plainRatios+=("$(echo "scale=3; $a / $c" | bc)")
    printf 'workers %d pair %d: ours %.2f s, careful %.2f s, careful libdeflate %.2f s, plain %.2f s\n' \
      "$workers" "$i" "$a" "$b" "$d" "$c"
  done
  printf 'workers %d: median ratio to the careful equivalent %s, to the careful libdeflate-gzip %s, to the plain find -exec gzip %s\n' \
    "$workers" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$( ((${#deflateRatios[@]})) && printf '%s\n' "${deflateRatios[@]}" | median || echo 'n/a (not installed)')" \
    "$(printf '%s\n' "${plainRatios[@]}" | median)"
done
echo "load at end: $(cat /proc/loadavg)"
