#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the program's compression (CompressFileWithAlgorithm through
# bench/compress_one) against the system's gzip, zstd and lz4 on one corpus
# of text logs, and prints time, compressed size and peak memory per method
# and level.
#
# usage: bench/compress_bench.sh [--total-mib N] [--max-mib M] [--work DIR] [--binary PATH]
#   --total-mib  corpus size (default 256), files from 1 KiB to --max-mib (64)
#   --work       scratch folder (default $TMPDIR/tez-compress-bench); the
#                corpus is kept there and reused while its settings match
#   --binary     compress_one (default build/bench/compress_one)
# Our copies are fsync'd before they are published; the tools' are not.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/measure.sh

total_mib=256
max_mib=64
work="${TMPDIR:-/tmp}/tez-compress-bench"
binary="${BUILD_DIR:-build}/bench/compress_one"
while (($#)); do
  case "$1" in
    --total-mib) total_mib=$2; shift 2 ;;
    --max-mib) max_mib=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ ! -x $binary ]]; then
  echo "missing $binary: build the target compress_one first" >&2
  exit 1
fi

corpus="$work/corpus"
text_corpus "$corpus" "$total_mib" "$max_mib"
mapfile -t files < <(find "$corpus" -maxdepth 1 -name '*.log' | sort)
input_bytes=$(cat "${files[@]}" | wc -c)
scratch="$work/scratch"

have_time=0
[[ -x /usr/bin/time ]] && have_time=1

# Runs the command; prints "seconds peak_kib" (peak from /usr/bin/time -v,
# else empty for the caller to fill).
measure() {
  local start end peak=""
  start=$(date +%s.%N)
  if ((have_time)); then
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt"
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  else
    "$@" >"$work/out.txt"
  fi
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $peak"
}

fresh_scratch() {
  rm -rf "$scratch"
  # Hard links: the program removes the link it compressed, never the corpus.
  cp -al "$corpus" "$scratch"
  rm -f "$scratch/.settings"
  sync
}

size_of() { find "$scratch" -maxdepth 1 -name "*$1" -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

ours() {  # method level suffix
  fresh_scratch
  local result seconds peak
  result=$(measure "$binary" "$1" "$2" "$scratch"/*.log)
  read -r seconds peak <<<"$result"
  if [[ -z $peak ]]; then peak=$(sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p' "$work/out.txt"); fi
  row "tez $1 $2" "$seconds" "$(size_of "$3")" "$peak"
}

tool() {  # label suffix command...
  local label=$1 suffix=$2
  shift 2
  fresh_scratch
  printf '%s\n' "$scratch"/*.log >"$work/list.txt"
  local result seconds peak
  result=$(measure bash -c 'while read -r f; do "$@" <"$f" >"$f'"$suffix"'"; done <"'"$work/list.txt"'"' _ "$@")
  read -r seconds peak <<<"$result"
  row "$label" "$seconds" "$(size_of "$suffix")" "${peak:-?}"
}

row() {
  awk -v what="$1" -v seconds="$2" -v size="$3" -v peak="$4" -v input="$input_bytes" 'BEGIN {
    printf "%-22s %9.2f s %12d B %7.2f %% %8.1f MiB/s %8s KiB\n", what, seconds, size, 100 * size / input,
      input / 1048576 / seconds, peak
  }'
}

echo "corpus: ${#files[@]} files, $input_bytes bytes (total=$total_mib max=$max_mib MiB)"
printf '%-22s %11s %14s %9s %14s %12s\n' "what" "time" "size" "ratio" "speed" "peak RSS"
ours gzip 9 .gz;  tool "gzip -9" .gz gzip -9 -c
ours gzip 6 .gz;  tool "gzip -6" .gz gzip -6 -c
ours gzip 1 .gz;  tool "gzip -1" .gz gzip -1 -c
ours zstd 1 .zst;  tool "zstd -1" .zst zstd -q -T1 -1 -c
ours zstd 3 .zst;  tool "zstd -3" .zst zstd -q -T1 -3 -c
ours zstd 6 .zst;  tool "zstd -7" .zst zstd -q -T1 -7 -c
ours zstd 11 .zst; tool "zstd -11" .zst zstd -q -T1 -11 -c
ours lz4 0 .lz4;  tool "lz4 -1" .lz4 lz4 -q -1 -c
ours lz4 1 .lz4;  tool "lz4 -3" .lz4 lz4 -q -3 -c
ours lz4 9 .lz4;  tool "lz4 -9" .lz4 lz4 -q -9 -c
tool "lz4 -12" .lz4 lz4 -q -12 -c
rm -rf "$scratch"
