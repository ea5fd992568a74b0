#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs clang-tidy 16 with the checks of .clang-tidy over every source file of
# the Linux edition (src/, the *_win32.cpp files aside), as many files at a
# time as there are processors. Every finding is an error: the run prints
# them and exits 1 when there is one. A regex narrows the run to the files
# it matches, e.g. scripts/tidy.sh 'src/compress/'.
#   scripts/tidy.sh [FILE-REGEX]
#   TEZ_JOBS=N    files at a time (default: the processors)
# build-tidy/ is only configured, for its compile_commands.json: nothing in
# src/ is generated, so nothing needs compiling first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
narrow=${1:-}
scripts/setup.sh clang-tidy-16  # brings run-clang-tidy-16 too

cmake -S . -B build-tidy -DCMAKE_BUILD_TYPE=Release -DTEZ_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# clang 16 reads libstdc++ 12's <expected> only with the standard named by
# its older name and concepts declared complete (its own __cpp_concepts,
# replaced here, is older than the one <expected> asks for).
extra=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L)
# The lock annotations (src/base/thread_annotations.h): a guarded member
# touched without its lock is a finding (clang-diagnostic-thread-safety-*).
extra+=(-extra-arg=-Wthread-safety)
# The tree's own path, escaped, so its characters match only themselves.
root_pattern=$(printf '%s' "$root" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
files="^(?=.*${narrow})$root_pattern/src/(?!.*_win32\\.cpp\$).*\\.cpp\$"
start=$SECONDS
status=0
run-clang-tidy-16 -clang-tidy-binary "$(command -v clang-tidy-16)" -p build-tidy -j "${TEZ_JOBS:-$(nproc)}" -quiet \
  "${extra[@]}" "$files" >build-tidy/tidy.log 2>&1 || status=$?
grep -vE '^[0-9]+ warnings? generated\.$|^\S*clang-tidy-16 |^Running clang-tidy|^$' build-tidy/tidy.log || true
echo "tidy: $((SECONDS - start)) s, $(grep -cE '(warning|error): ' build-tidy/tidy.log || true) findings"
if ((status != 0)); then
  echo "tidy: findings above (all of them in build-tidy/tidy.log)"
  exit 1
fi
