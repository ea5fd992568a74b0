#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the C++ lines a change touches follow .clang-format; lines it
# does not touch are left as they are, so the tree is reformatted a change
# at a time, never at once. Prints the reformatting wanted and exits 1 when
# there is some.
#   scripts/check_format.sh [BASE]
# The change is everything between BASE and the working tree. Without BASE:
# the merge base with origin/main when that exists and differs from HEAD,
# else the commit before HEAD (on main, the previous state of main); with
# neither (a clone of one commit) there is nothing to compare and the check
# is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null || ! command -v clang-format-diff >/dev/null; then
  bash scripts/setup.sh clang-format
fi

base=${1:-}
if [[ -z $base ]]; then
  head=$(git rev-parse HEAD)
  if merge=$(git merge-base HEAD origin/main 2>/dev/null) && [[ $merge != "$head" ]]; then
    base=$merge
  elif git rev-parse --verify --quiet HEAD~1 >/dev/null; then
    base=HEAD~1
  else
    echo "format: no earlier commit to compare with (a shallow or one-commit clone); check skipped"
    exit 0
  fi
fi
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "format: '$base' is not a commit" >&2
  exit 2
fi

echo "format: lines changed since $(git rev-parse --short "$base")"
# Our sources only: third_party/ keeps its own style, and the generated
# version file is a template.
wanted=$(git diff -U0 --no-color --no-ext-diff "$base" -- '*.cpp' '*.h' ':!third_party/' |
  clang-format-diff -p1 -style=file)
if [[ -n $wanted ]]; then
  printf '%s\n' "$wanted"
  echo "format: the changed lines above differ from .clang-format (apply: git diff -U0 $base | clang-format-diff -p1 -i)" >&2
  exit 1
fi
echo "format: changed lines follow .clang-format"
