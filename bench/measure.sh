# SPDX-License-Identifier: Apache-2.0
# Functions the benchmark scripts share; sourced, not run. Defining them
# has no side effect (bench/lib.sh is the one that builds and makes a
# scratch folder).

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# Makes the corpus of text logs in DIR (TOTAL_MIB in all, files from 1 KiB
# to MAX_MIB), or keeps the one there when it was made with the same sizes.
text_corpus() {  # dir total_mib max_mib
  local dir=$1 settings="total=$2 max=$3"
  if [[ ! -f $dir/.settings || $(cat "$dir/.settings") != "$settings" ]]; then
    rm -rf "$dir"
    python3 bench/gen_text_logs.py "$dir" --total-mib "$2" --max-mib "$3" >&2
    echo "$settings" >"$dir/.settings"
  fi
}

# 1, 2, 4, 8 ... below the cores this process may run on (its CPU
# affinity: `taskset -c 7-12` gives 6), then that count itself.
up_to_cores() {
  local cores n counts=""
  cores=$(nproc)
  for ((n = 1; n < cores; n *= 2)); do counts+="$n "; done
  echo "$counts$cores"
}

# Exits unless every program named is there to run.
need_compress_one() {
  local b
  for b in "$@"; do
    if [[ ! -x $b ]]; then
      echo "missing $b: build the target compress_one first" >&2
      exit 1
    fi
  done
}
