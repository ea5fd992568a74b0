#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One big text log, side by side in one run:
#  1. each method with one worker (bench/compress_one --threads 1) against
#     its single-threaded peer on the same file: libdeflate-gzip -6 (gzip
#     -6 when it is missing), zstd -3 -T1, lz4 -1; the ratio is ours over
#     the peer's time (below 1: ours is faster);
#  2. each method with the file given N threads (what an idle pool of N
#     workers gives one big file) at N = 1, 2, 4, 8 ... up to the cores the
#     script may use: time, speed-up over its own one-worker time and
#     efficiency (speed-up / N), with zstd -3 -T N beside it, and the
#     one-minute load when the row was measured.
# Every figure is the median of REPEAT runs (default 3). Every command
# leaves its copy on disk and durable (ours fsyncs it; the peer's gets
# `sync FILE`), then the copy is removed. /proc/loadavg is printed before
# and after: the figures of a machine shared with other work are noisy.
# With --earlier, an earlier build's compress_one runs in turn with ours in
# the same repetitions (one of each, then again), and each row of part 2
# gains its time and ours over it.
#
# usage: bench/bigfile_bench.sh [--work DIR] [--binary PATH] [--earlier PATH] [--workers "1 2 4 8"|cores]
#   --workers    the thread counts of part 2 (default: cores, that is 1, 2,
#                4, 8 ... below the cores this process may run on, then that
#                count itself; `taskset -c 7-12` makes it 6)
#   --earlier    an earlier compress_one to compare with (BENCH_EARLIER)
#   BIGFILE_MIB  size of the log in MiB (default 1024; e.g. 64 for a quick try)
#   REPEAT       runs per figure (default 3)
#   --work       scratch folder (default $TMPDIR/tez-bigfile-bench; a tmpfs
#                such as /dev/shm takes the disk out); the log is kept there
#                and reused while its size matches
#   --binary     compress_one (default $BUILD_DIR/bench/compress_one, BUILD_DIR
#                defaulting to build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/measure.sh

size_mib=${BIGFILE_MIB:-1024}
repeat=${REPEAT:-3}
work="${TMPDIR:-/tmp}/tez-bigfile-bench"
binary="${BUILD_DIR:-build}/bench/compress_one"
earlier=${BENCH_EARLIER:-}
worker_counts="cores"
while (($#)); do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --earlier) earlier=$2; shift 2 ;;
    --workers) worker_counts=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
need_compress_one "$binary" ${earlier:+"$earlier"}
if [[ $worker_counts == cores ]]; then worker_counts=$(up_to_cores); fi

mkdir -p "$work"
log="$work/big.log"
if [[ ! -f $log || $(stat -c %s "$log") -ne $((size_mib * 1024 * 1024)) ]]; then
  rm -rf "$work/gen" "$log"
  # One file of the whole size, plus the 1 KiB file the generator always adds.
  python3 bench/gen_text_logs.py "$work/gen" --total-mib "$size_mib" --min-kib 1 --max-mib "$size_mib" >&2
  largest=$(find "$work/gen" -name '*.log' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  mv "$largest" "$log"
  truncate -s $((size_mib * 1024 * 1024)) "$log"
  rm -rf "$work/gen"
fi
input_bytes=$(stat -c %s "$log")
scratch="$work/scratch"
gzip_peer=(libdeflate-gzip -6 -k -f)  # -f: the log is a hard link
gzip_label="libdeflate-gzip -6"
if ! command -v libdeflate-gzip >/dev/null; then gzip_peer=(gzip -6 -k -f); gzip_label="gzip -6"; fi

# A hard link to the log under a fresh folder: ours removes the link it
# compressed, never the log.
fresh_scratch() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  ln "$log" "$scratch/big.log"
}

seconds_of() {  # command... ; prints the wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

# The median over REPEAT runs of ours with the file given N threads; the
# size of the last copy goes to $work/size.
ours() {  # threads method level suffix
  local i
  for ((i = 0; i < repeat; ++i)); do
    fresh_scratch
    seconds_of "$binary" --threads "$1" "$2" "$3" "$scratch/big.log"
    stat -c %s "$scratch/big.log$4" >"$work/size"
  done | median
}

# Ours and the earlier build in turn, REPEAT times each: prints both
# medians, ours first.
ours_and_earlier() {  # threads method level
  local i
  for ((i = 0; i < repeat; ++i)); do
    fresh_scratch
    echo "ours $(seconds_of "$binary" --threads "$1" "$2" "$3" "$scratch/big.log")"
    fresh_scratch
    echo "earlier $(seconds_of "$earlier" --threads "$1" "$2" "$3" "$scratch/big.log")"
  done >"$work/pairs"
  echo "$(awk '$1 == "ours" {print $2}' "$work/pairs" | median) $(awk '$1 == "earlier" {print $2}' "$work/pairs" | median)"
}

# The same for a tool that writes FILE+suffix and keeps FILE.
tool() {  # suffix command...
  local suffix=$1 i
  shift
  for ((i = 0; i < repeat; ++i)); do
    fresh_scratch
    seconds_of bash -c '"$@" && sync "${@: -1}'"$suffix"'"' _ "$@" "$scratch/big.log"
    stat -c %s "$scratch/big.log$suffix" >"$work/size"
  done | median
}

echo "one text log of $input_bytes bytes ($size_mib MiB) in $work ($(df --output=fstype "$work" | tail -1))," \
  "$(nproc) cores, medians of $repeat"
echo "load before: $(cat /proc/loadavg)"

echo
echo "one worker against the single-threaded peer"
printf '%-10s %9s %12s   %-20s %9s %12s %7s\n' "ours" "time" "size" "peer" "time" "size" "ratio"
one_worker() {  # method level suffix peer_label peer_command...
  local method=$1 level=$2 suffix=$3 label=$4 ours_s ours_size peer_s peer_size
  shift 4
  ours_s=$(ours 1 "$method" "$level" "$suffix"); ours_size=$(cat "$work/size")
  peer_s=$(tool "$suffix" "$@"); peer_size=$(cat "$work/size")
  awk -v m="$method $level" -v a="$ours_s" -v as="$ours_size" -v p="$label" -v b="$peer_s" -v bs="$peer_size" \
    'BEGIN {printf "%-10s %7.2f s %12d   %-20s %7.2f s %12d %6.3fx\n", m, a, as, p, b, bs, a / b}'
}
one_worker gzip 6 .gz "$gzip_label" "${gzip_peer[@]}"
one_worker zstd 3 .zst "zstd -3 -T1" zstd -q -3 -T1 -k -f
one_worker lz4 0 .lz4 "lz4 -1" lz4 -q -1 -k -m -f  # -m: the output beside the file

echo
echo "the file given N threads (an idle pool of N workers), N up to ${worker_counts##* }"
printf '%-10s %3s %9s %9s %10s   %-14s %9s' "ours" "N" "time" "speed-up" "efficiency" "peer" "time"
if [[ -n $earlier ]]; then printf ' %9s %7s' "earlier" "ratio"; fi
printf ' %6s\n' "load"
for spec in "gzip 6 .gz" "zstd 3 .zst" "lz4 0 .lz4"; do
  read -r method level suffix <<<"$spec"
  base=""
  for n in $worker_counts; do
    e=""
    if [[ -n $earlier ]]; then
      read -r s e <<<"$(ours_and_earlier "$n" "$method" "$level")"
    else
      s=$(ours "$n" "$method" "$level" "$suffix")
    fi
    if [[ -z $base ]]; then
      if ((n == 1)); then base=$s; else base=$(ours 1 "$method" "$level" "$suffix"); fi
    fi
    peer="" peer_s=""
    if [[ $method == zstd ]]; then peer="zstd -3 -T$n"; peer_s=$(tool .zst zstd -q -3 "-T$n" -k -f); fi
    awk -v m="$method $level" -v n="$n" -v s="$s" -v b="$base" -v p="$peer" -v ps="$peer_s" -v e="$e" \
      -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      printf "%-10s %3d %7.2f s %8.2fx %10.2f   %-14s %9s", m, n, s, b / s, b / s / n, p,
        ps == "" ? "" : sprintf("%.2f s", ps)
      if (e != "") printf " %7.2f s %6.3fx", e, s / e
      printf " %6s\n", load
    }'
  done
done
echo
echo "load after: $(cat /proc/loadavg)"
rm -rf "$scratch"
