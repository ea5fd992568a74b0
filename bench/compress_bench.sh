#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the program's compression (CompressFileWithAlgorithm through
# bench/compress_one) against the system's gzip, zstd and lz4 on one corpus
# of text logs, and prints time, compressed size and peak memory per method
# and level.
#
# With --workers, it prints instead how the corpus scales: gzip -6, zstd -3
# and lz4 -1 on N workers (bench/compress_one --workers N, each worker
# taking the next file), the speed-up over one worker and the efficiency
# (speed-up / N), beside the same tool run on N files at once (xargs -P N),
# each the median of REPEAT runs (default 3), with /proc/loadavg before and
# after and the one-minute load on each row. With --earlier, an earlier
# build's compress_one runs in turn with ours in the same repetitions, and
# each row gains its time and ours over it. The column "bound" is the
# efficiency the corpus allows at best when each worker takes the next file
# in name order, as compress_one's do (each file's time taken as its size):
# a big file taken late leaves the others idle, whatever the codec.
#
# usage: bench/compress_bench.sh [--total-mib N] [--max-mib M] [--work DIR] [--binary PATH] [--earlier PATH]
#                                [--workers "1 2 4 8"|cores]
#   --total-mib  corpus size (default 256), files from 1 KiB to --max-mib (64)
#   --work       scratch folder (default $TMPDIR/tez-compress-bench); the
#                corpus is kept there and reused while its settings match
#   --binary     compress_one (default build/bench/compress_one)
#   --workers    cores: 1, 2, 4, 8 ... below the cores this process may run
#                on, then that count itself (`taskset -c 7-12` makes it 6)
#   --earlier    an earlier compress_one to compare with (BENCH_EARLIER)
# Our copies are fsync'd before they are published; the tools' are not.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/measure.sh

total_mib=256
max_mib=64
work="${TMPDIR:-/tmp}/tez-compress-bench"
binary="${BUILD_DIR:-build}/bench/compress_one"
worker_counts=""
earlier=${BENCH_EARLIER:-}
repeat=${REPEAT:-3}
while (($#)); do
  case "$1" in
    --total-mib) total_mib=$2; shift 2 ;;
    --max-mib) max_mib=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --earlier) earlier=$2; shift 2 ;;
    --workers) worker_counts=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
need_compress_one "$binary" ${earlier:+"$earlier"}
if [[ $worker_counts == cores ]]; then worker_counts=$(up_to_cores); fi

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

if [[ -n $worker_counts ]]; then
  # The median wall seconds of REPEAT runs of the command on a fresh scratch.
  median_seconds() {
    local i start end
    for ((i = 0; i < repeat; ++i)); do
      fresh_scratch
      start=$(date +%s.%N)
      "$@" >/dev/null
      end=$(date +%s.%N)
      awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
    done | median
  }
  # The corpus on N workers; the names are read once the scratch is fresh.
  ours_on() { "$binary" --workers "$1" "$2" "$3" "$scratch"/*.log; }  # workers method level
  earlier_on() { "$earlier" --workers "$1" "$2" "$3" "$scratch"/*.log; }
  # Ours and the earlier build in turn, REPEAT times each: both medians,
  # ours first.
  ours_and_earlier() {  # workers method level
    local i start end
    for ((i = 0; i < repeat; ++i)); do
      for which in ours earlier; do
        fresh_scratch
        start=$(date +%s.%N)
        "${which}_on" "$@" >/dev/null
        end=$(date +%s.%N)
        awk -v w="$which" -v a="$start" -v b="$end" 'BEGIN {print w, b - a}'
      done
    done >"$work/pairs"
    echo "$(awk '$1 == "ours" {print $2}' "$work/pairs" | median) $(awk '$1 == "earlier" {print $2}' "$work/pairs" | median)"
  }
  # N files at once through the tool, each copy then made durable as ours.
  peer_on() {  # workers suffix command...
    local n=$1 suffix=$2
    shift 2
    find "$scratch" -maxdepth 1 -name '*.log' -print0 | xargs -0 -P "$n" -n 8 "$@"
    find "$scratch" -maxdepth 1 -name "*$suffix" -print0 | xargs -0 sync
  }
  # The best efficiency of N workers taking the files in name order, each
  # the next one as it becomes free.
  order_bound() {  # workers
    stat -c %s "${files[@]}" | awk -v n="$1" '
      { best = 1; for (w = 2; w <= n; ++w) if (load[w] < load[best]) best = w; load[best] += $1; total += $1 }
      END { span = 0; for (w = 1; w <= n; ++w) if (load[w] > span) span = load[w]; printf "%.2f", total / n / span }'
  }
  echo "$(nproc) cores, medians of $repeat, in $work ($(df --output=fstype "$work" | tail -1))"
  echo "load before: $(cat /proc/loadavg)"
  printf '%-8s %3s %9s %9s %10s %6s   %-24s %9s %7s' "ours" "N" "time" "speed-up" "efficiency" "bound" "peer" "time" \
    "ratio"
  if [[ -n $earlier ]]; then printf ' %9s %7s' "earlier" "ratio"; fi
  printf ' %6s\n' "load"
  for spec in "gzip 6 .gz|libdeflate-gzip -6|libdeflate-gzip -6 -k -f" "zstd 3 .zst|zstd -3 -T1|zstd -q -3 -T1 -k -f" \
    "lz4 0 .lz4|lz4 -1|lz4 -q -1 -k -m -f"; do
    IFS='|' read -r ours_spec label peer <<<"$spec"
    read -r method level suffix <<<"$ours_spec"
    read -ra peer_command <<<"$peer"
    base=""
    for n in $worker_counts; do
      e=""
      if [[ -n $earlier ]]; then
        read -r s e <<<"$(ours_and_earlier "$n" "$method" "$level")"
      else
        s=$(median_seconds ours_on "$n" "$method" "$level")
      fi
      if [[ -z $base ]]; then
        if ((n == 1)); then base=$s; else base=$(median_seconds ours_on 1 "$method" "$level"); fi
      fi
      p=$(median_seconds peer_on "$n" "$suffix" "${peer_command[@]}")
      awk -v m="$method $level" -v n="$n" -v s="$s" -v b="$base" -v label="xargs -P$n $label" -v p="$p" -v e="$e" \
        -v bound="$(order_bound "$n")" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        printf "%-8s %3d %7.2f s %8.2fx %10.2f %6s   %-24s %7.2f s %6.3fx", m, n, s, b / s, b / s / n, bound, label, p,
          s / p
        if (e != "") printf " %7.2f s %6.3fx", e, s / e
        printf " %6s\n", load
      }'
    done
  done
  echo "load after: $(cat /proc/loadavg)"
  rm -rf "$scratch"
  exit 0
fi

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
