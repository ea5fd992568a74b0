#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the one-way layout the build relies on: no operating-system header
# is included outside src/platform/, src/platform/ includes nothing of ours
# but itself, and escape codes are written only as the named styles of
# src/console/color.h. Prints each breach and exits 1 when there is one.
# It also checks that every source file of ours carries its licence line
# (scripts/add_spdx.sh --check; scripts/add_spdx.sh adds it).
#   scripts/check_layout.sh [source root]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${1:-"$(dirname "$0")/.."}
cd "$root"

os_headers='#include <(unistd|fcntl|dirent|signal|pwd|grp|sched|termios|poll|pthread|dlfcn|mntent|liburing|windows|winbase|io|direct)\.h>|#include <(sys|linux|asm)/'
status=0
if breaches=$(grep -rnE "$os_headers" src --include='*.cpp' --include='*.h' | grep -v '^src/platform/'); then
  echo "operating-system headers outside src/platform/:"
  echo "$breaches"
  status=1
fi
if breaches=$(grep -rnE '#include "' src/platform | grep -v '#include "platform/'); then
  echo "src/platform/ includes code of ours from outside it:"
  echo "$breaches"
  status=1
fi
if breaches=$(grep -rn '\\033\[' src --include='*.cpp' --include='*.h' | grep -v '^src/console/color\.'); then
  echo "raw escape codes outside src/console/color.h (use its named styles):"
  echo "$breaches"
  status=1
fi
if ! bash "$here/add_spdx.sh" --check .; then
  echo "source files without the licence line (add it with scripts/add_spdx.sh)"
  status=1
fi
if [[ $status == 0 ]]; then echo "layout: no operating-system header outside src/platform/, no raw escape code outside src/console/color.h"; fi
exit $status
