# SPDX-License-Identifier: Apache-2.0
# Helpers the benchmark scripts share; sourced, not run, from the project's
# top folder.

source bench/measure.sh

# The program measured (built first when missing), and a scratch folder,
# removed at exit, that also holds the program's own state.
# TEZ_BENCH_BIN measures another build (an earlier one, to compare).
bin=${TEZ_BENCH_BIN:-$PWD/build/tez-log-rotation}
[[ -x $bin ]] || scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ProgramData=$work/programdata

# The current time in seconds, with nanoseconds.
now() { date +%s.%N; }

# Runs the command with its standard output discarded and prints the
# seconds it took.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  echo "$end - $start" | bc
}
