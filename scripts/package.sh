#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from this tree with dpkg-buildpackage (in a copy
# of the tree's files, so nothing is written beside the clone), checks it with
# lintian (no error, warning, informational or pedantic tag) and inspects
# and tries it with tests/packaging/debian_package_test.sh. The package is
# never installed on this machine, only in a copy-on-write view of it that
# vanishes with the test.
#   scripts/package.sh [--out DIR] [--twice]
# --out   where the copies and the packages go (default build/deb)
# --twice builds a second time from a copy at another path and checks that
#         the packages are byte for byte the same
# A first build already in DIR/first made from the very same files and
# settings (as packaging.deb of scripts/test.sh leaves it) is used again
# rather than made a third time; the second build is always made afresh.
# Each build compiles with TEZ_JOBS processes at a time (default: all).
# The package is built without its tests (DEB_BUILD_OPTIONS=nocheck), which
# the rest of CI runs; set TEZ_PACKAGE_CHECK=1 to build and run them too.
# On a fresh machine it installs the build dependencies and the tools first
# (scripts/setup.sh); under ctest (TEZ_NO_SETUP=1) it installs nothing and
# exits 77 when a tool is missing (a skipped test).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
if [[ ${TEZ_NO_SETUP:-0} != 1 ]]; then
  scripts/setup.sh debhelper lintian libdeflate-dev
fi

out=$top/build/deb
twice=false
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --twice) twice=true; shift ;;
    *) echo "usage: scripts/package.sh [--out DIR] [--twice]" >&2; exit 2 ;;
  esac
done
for tool in dpkg-buildpackage dpkg-parsechangelog dh lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (dpkg-dev, debhelper, lintian): skipped"; exit 77; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)

# The files of the tree: the tracked ones of a clone, as they are on disk.
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached | while IFS= read -r -d '' file; do
      [[ -e $file || -L $file ]] && printf '%s\0' "$file"
    done
  else
    find . -path './build*' -prune -o \( -type f -o -type l \) -printf '%P\0'
  fi
}

profiles=nocheck
options="nocheck ${DEB_BUILD_OPTIONS:-}"
if [[ ${TEZ_PACKAGE_CHECK:-0} == 1 ]]; then profiles=""; options=${DEB_BUILD_OPTIONS:-}; fi
# dh builds with one process unless told how many.
[[ $options == *parallel=* ]] || options="$options parallel=${TEZ_JOBS:-$(nproc)}"

# What a build is made from: the tree's files (names, contents, modes and
# times), the settings, and every installed package's version (compiler,
# libraries and debhelper among them).
build_stamp() {
  {
    tree_files | tar -C "$top" --null -T - -cf -
    printf '%s\n' "profiles=$profiles" "options=$options"
    dpkg-query -W -f '${Package}:${Architecture} ${Version}\n'
  } | sha256sum | cut -d' ' -f1
}

# Builds in DIR/tez-log-rotation-<version>; the .deb files land in DIR.
build_in() {
  local dir=$1 source=$1/tez-log-rotation-$version
  rm -rf "$dir"
  mkdir -p "$source"
  tree_files | tar -C "$top" --null -T - -cf - | tar -C "$source" -xf -
  echo "package: building in $source"
  if ! (cd "$source" && DEB_BUILD_PROFILES=$profiles DEB_BUILD_OPTIONS=$options \
          dpkg-buildpackage -us -uc -b) >"$dir/build.log" 2>&1; then
    tail -40 "$dir/build.log"
    echo "package: dpkg-buildpackage failed (the whole log: $dir/build.log)"
    return 1
  fi
}

stamp=$(build_stamp)
if [[ -f $out/first/stamp && $(cat "$out/first/stamp") == "$stamp" ]] &&
   ls "$out"/first/tez-log-rotation_"$version"_*.deb >/dev/null 2>&1; then
  echo "package: $out/first was built from these very files and settings: used again"
else
  build_in "$out/first"
  echo "$stamp" >"$out/first/stamp"
fi
changes=$(ls "$out"/first/tez-log-rotation_"$version"_*.changes)
deb=$(ls "$out"/first/tez-log-rotation_"$version"_*.deb)
echo "package: $deb"

echo "package: lintian --pedantic"
if ! lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes"; then
  echo "package: lintian reports the tags above"
  exit 1
fi

bash tests/packaging/debian_package_test.sh "$deb"

if $twice; then
  build_in "$out/second"
  differ=0
  for first in "$out"/first/*.deb; do
    second=$out/second/$(basename "$first")
    if ! cmp -s "$first" "$second"; then
      echo "package: $(basename "$first") differs between two builds of the same tree"
      differ=1
    fi
  done
  ((differ == 0)) || exit 1
  echo "package: two builds at two paths gave the same bytes"
fi
