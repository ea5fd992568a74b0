#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times one big text log compressed on one thread and on two (the worker
# pool's threads given to a single file) by bench/compress_one, against the
# system tools on the same file: gzip -6 and pigz -p 2 -6, zstd -3 on one and
# two threads, lz4. Every command leaves its copy on disk (ours fsyncs it;
# the tools' copies get a sync), then the copy is removed. Prints time,
# compressed size, ratio, speed, peak memory and CPU share per row.
#
# usage: bench/bigfile_bench.sh [--work DIR] [--binary PATH]
#   BIGFILE_MIB  size of the log in MiB (default 1024; e.g. 64 for a quick try)
#   --work       scratch folder (default $TMPDIR/tez-bigfile-bench); the log
#                is kept there and reused while its size matches
#   --binary     compress_one (default $BUILD_DIR/bench/compress_one, BUILD_DIR
#                defaulting to build)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${BIGFILE_MIB:-1024}
work="${TMPDIR:-/tmp}/tez-bigfile-bench"
binary="${BUILD_DIR:-build}/bench/compress_one"
while (($#)); do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ ! -x $binary ]]; then
  echo "missing $binary: build the target compress_one first" >&2
  exit 1
fi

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

have_time=0
[[ -x /usr/bin/time ]] && have_time=1

# Runs the command; prints "seconds peak_kib cpu_percent" (the last two "?"
# without /usr/bin/time). The CPU share tells a run that had two cores from
# one that shared them with other work on the machine.
measure() {
  local start end peak="?" cpu="?"
  start=$(date +%s.%N)
  if ((have_time)); then
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt"
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    cpu=$(awk -F': ' '/Percent of CPU/ {print $2}' "$work/time.txt")
  else
    "$@" >"$work/out.txt"
  fi
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $peak $cpu"
}

# A hard link to the log under a fresh folder: ours removes the link it
# compressed, never the log.
fresh_scratch() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  ln "$log" "$scratch/big.log"
  sync
}

row() {  # what seconds size peak cpu
  awk -v what="$1" -v seconds="$2" -v size="$3" -v peak="$4" -v cpu="$5" -v input="$input_bytes" 'BEGIN {
    printf "%-24s %8.2f s %12d B %7.2f %% %8.1f MiB/s %9s KiB %6s\n", what, seconds, size, 100 * size / input,
      input / 1048576 / seconds, peak, cpu
  }'
}

ours() {  # threads method level suffix
  fresh_scratch
  local result seconds peak cpu
  result=$(measure "$binary" --threads "$1" "$2" "$3" "$scratch/big.log")
  read -r seconds peak cpu <<<"$result"
  row "tez $2 $3 threads=$1" "$seconds" "$(stat -c %s "$scratch/big.log$4")" "$peak" "$cpu"
}

tool() {  # label suffix command... (the command writes FILE+suffix and keeps FILE)
  local label=$1 suffix=$2
  shift 2
  fresh_scratch
  local result seconds peak cpu
  result=$(measure bash -c '"$@" && sync' _ "$@" "$scratch/big.log")
  read -r seconds peak cpu <<<"$result"
  row "$label" "$seconds" "$(stat -c %s "$scratch/big.log$suffix")" "$peak" "$cpu"
}

echo "one text log of $input_bytes bytes ($size_mib MiB), $(nproc) cores"
printf '%-24s %10s %14s %9s %14s %13s %6s\n' "what" "time" "size" "ratio" "speed" "peak RSS" "CPU"
ours 1 gzip 6 .gz;  ours 2 gzip 6 .gz
tool "gzip -6" .gz gzip -6 -k -f  # -f: the log is a hard link
if command -v pigz >/dev/null; then tool "pigz -p 2 -6" .gz pigz -p 2 -6 -k -f; else echo "pigz: not installed"; fi
ours 1 zstd 3 .zst; ours 2 zstd 3 .zst
tool "zstd -3 -T1" .zst zstd -q -3 -T1 -k
tool "zstd -3 -T2" .zst zstd -q -3 -T2 -k
ours 1 lz4 0 .lz4;  ours 2 lz4 0 .lz4
tool "lz4 -1" .lz4 lz4 -q -1 -k -m  # -m: the output beside the file
ours 1 lz4 1 .lz4;  ours 2 lz4 1 .lz4
tool "lz4 -3" .lz4 lz4 -q -3 -k -m
rm -rf "$scratch"
