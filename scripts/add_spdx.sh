#!/usr/bin/env bash
# Puts the licence line "SPDX-License-Identifier: Apache-2.0" in every source
# file of ours that can hold a comment: C++ sources and headers ("//"), shell
# and Python scripts and CMake files ("#", after a "#!" line). Data files
# (fuzz corpora, dictionaries, JSON) and third_party/ are left as they are.
# A file that already carries the line is not touched, so a second run
# changes nothing.
#   scripts/add_spdx.sh [--check] [source root]
# With --check nothing is written: the files without the line are listed and
# the status is 1 when there is one.
set -euo pipefail
check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
cd "${1:-"$(dirname "$0")/.."}"

readonly tag='SPDX-License-Identifier: Apache-2.0'

# Our source files, one a line: the tracked ones in a clone, else all on disk.
sources() {
  local folders=(src tests fuzz bench scripts cmake)
  {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git ls-files -- "${folders[@]}" CMakeLists.txt
    else
      find "${folders[@]}" -type f 2>/dev/null
      [[ -f CMakeLists.txt ]] && echo CMakeLists.txt
    fi
  } | grep -E '(\.(cpp|h|c|sh|py|cmake)|(^|/)CMakeLists\.txt)$' | sort -u
}

# The comment marker of a file's kind.
marker() {
  case $1 in
    *.cpp | *.h | *.c) echo '//' ;;
    *) echo '#' ;;
  esac
}

missing=0
while IFS= read -r file; do
  [[ -f $file ]] || continue
  # Near the top counts: after a "#!" line or a licence header of a copy.
  if head -n 5 "$file" | grep -q 'SPDX-License-Identifier:'; then continue; fi
  if $check; then
    echo "no licence line: $file"
    missing=1
    continue
  fi
  line="$(marker "$file") $tag"
  if [[ $(head -c 2 "$file") == '#!' ]]; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$file.spdx-new"
  else
    { echo "$line"; cat "$file"; } >"$file.spdx-new"
  fi
  chmod --reference="$file" "$file.spdx-new"
  mv "$file.spdx-new" "$file"
  echo "added: $file"
done < <(sources)
exit $missing
