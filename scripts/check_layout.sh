#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the one-way layout the build relies on: no operating-system header
# is included outside src/platform/, src/platform/ includes nothing of ours
# but itself, and escape codes are written only as the named styles of
# src/console/color.h. Nothing outside src/platform/ checks _WIN32 or opens,
# renames or removes a file by itself, and realFileSystem() is taken only
# by the entry (src/main.cpp). Prints each breach and exits 1 when there is one.
# It also checks that every source file of ours carries its licence line
# (scripts/add_spdx.sh --check; scripts/add_spdx.sh adds it).
#   scripts/check_layout.sh [source root]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${1:-"$(dirname "$0")/.."}
cd "$root"

os_headers='#include <(unistd|fcntl|dirent|signal|pwd|grp|sched|termios|poll|pthread|dlfcn|mntent|liburing|windows|winbase|io|direct)\.h>|#include <(sys|linux|asm)/'
status=0
sources() { grep -rn "$@" src --include='*.cpp' --include='*.h'; }
# Prints the message and the lines when there are any, and marks the breach.
report() {
  [[ -z $2 ]] && return 0
  echo "$1"
  echo "$2"
  status=1
}
report "operating-system headers outside src/platform/:" \
  "$(sources -E "$os_headers" | grep -v '^src/platform/')"
report "src/platform/ includes code of ours from outside it:" \
  "$(grep -rnE '#include "' src/platform | grep -v '#include "platform/')"
report "raw escape codes outside src/console/color.h (use its named styles):" \
  "$(sources '\\033\[' | grep -v '^src/console/color\.')"
# The machine's own file system is taken in one place, the entry, and
# handed down; nothing else reaches the disk around it.
report "realFileSystem() outside the entry (src/main.cpp) and src/platform/ (take the FileSystem handed down):" \
  "$(sources 'realFileSystem()' | grep -v '^src/platform/' | grep -v '^src/main\.cpp:')"
report "file operations outside src/platform/ (use the FileSystem handed down):" \
  "$(sources -E 'std::remove\(|std::rename\(|\bfopen\(|std::(o|i)?fstream\b' | grep -v '^src/platform/')"
report "edition checks (_WIN32) outside src/platform/ (ask platform/ for a function or a value):" \
  "$(sources -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*_WIN32' | grep -v '^src/platform/')"
if ! bash "$here/add_spdx.sh" --check .; then
  echo "source files without the licence line (add it with scripts/add_spdx.sh)"
  status=1
fi
if [[ $status == 0 ]]; then
  echo "layout: no operating-system header, edition check or file operation outside src/platform/, realFileSystem() only in the entry, no raw escape code outside src/console/color.h"
fi
exit $status
