#!/usr/bin/env bash
# Builds the Debian package from a configured build directory into a
# temporary folder, reads its control data and file list, and unpacks it
# (never installs it) to run what it ships: the binary, the manual page, the
# bash completion, the example configuration and the systemd units.
# Usage: deb_test.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: deb_test.sh BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in cpack dpkg-deb dpkg readelf; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
[[ -f $build/CPackConfig.cmake ]] || { echo "no CPackConfig.cmake in $build"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
finish() { echo "$passed passed, $failed failed"; ((failed == 0)); exit; }

# --- build -------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  fail "cpack -G DEB failed:"
  tail -30 "$work/cpack.log"
  finish
fi
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  fail "expected one .deb, got: ${debs[*]}"
  finish
fi
deb=${debs[0]}
pass

# --- control data ------------------------------------------------------------
info=$(dpkg-deb -I "$deb")
# A field of the control file as dpkg-deb -I shows it (first line only).
field() { sed -n "s/^ $1: //p" <<<"$info" | head -1; }
grep -q ' md5sums' <<<"$info" && pass || fail "the package has no md5sums: $info"
[[ $(field Package) == tez-log-rotation ]] && pass || fail "Package is '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] && pass || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] && pass || fail "no Maintainer"
[[ $(field Description) == "compress and delete old log files by age" ]] && pass || fail "Description: $(field Description)"
[[ $(basename "$deb") == "tez-log-rotation_$(field Version)_$(field Architecture).deb" ]] && pass ||
  fail "file name $(basename "$deb")"

# Depends names the package of every shared library the binary needs.
depends=$(field Depends)
# The package names of Depends, one a line, without versions or alternatives.
depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sed '/^$/d')
# A basic grep pattern, so "+" in libstdc++6 is a plain character.
depends_on() { grep -qx -- "$1" <<<"$depend_names"; }
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/tez-log-rotation
package_of() {  # the installed package that ships the library file $1
  local path=$1 owner
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")" "/usr$(readlink -f "$path")"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -1) && [[ -n $owner ]] && { echo "${owner%%:*}"; return; }
  done
  echo "?"
}
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] && pass || fail "readelf lists no NEEDED library"
for library in $needed; do
  path=$(ldd "$binary" | awk -v lib="$library" '$1 == lib { print $3 }')
  if [[ -z $path || $path == "not" ]]; then fail "$library is not found on this machine"; continue; fi
  owner=$(package_of "$path")
  if depends_on "$owner"; then pass; else fail "Depends '$depends' lacks $owner (for $library)"; fi
done
for owner in libc6 libstdc++6 libzstd1 liblz4-1; do
  depends_on "$owner" && pass || fail "Depends '$depends' lacks $owner"
done
depends_on 'libfmt[0-9]\+' && pass || fail "Depends '$depends' lacks libfmt"

# --- file list -----------------------------------------------------------------
contents=$(dpkg-deb -c "$deb")
expect_file() {  # path inside the package, expected mode
  local line
  line=$(awk -v p="./$1" '$6 == p' <<<"$contents")
  if [[ -z $line ]]; then fail "the package lacks /$1"; return; fi
  [[ ${line%% *} == "$2" ]] && pass || fail "/$1 has mode ${line%% *}, not $2"
}
expect_file usr/bin/tez-log-rotation -rwxr-xr-x
expect_file usr/share/man/man1/tez-log-rotation.1.gz -rw-r--r--
expect_file usr/share/bash-completion/completions/tez-log-rotation -rw-r--r--
for example in tez-log-rotation.json tez-log-rotation.service tez-log-rotation.timer tez-log-rotation.cron; do
  expect_file "usr/share/doc/tez-log-rotation/examples/$example" -rw-r--r--
done
# Nothing else is shipped: no static library, header or test program.
stray=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" |
        grep -v -e '^\./usr/bin/tez-log-rotation$' -e '^\./usr/share/man/man1/' \
                -e '^\./usr/share/bash-completion/completions/' -e '^\./usr/share/doc/tez-log-rotation/')
[[ -z $stray ]] && pass || fail "unexpected files in the package: $stray"
dirs_not_755=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1, $6 }' <<<"$contents")
[[ -z $dirs_not_755 ]] && pass || fail "directories not 0755: $dirs_not_755"

# --- what it ships works ---------------------------------------------------------
# The binary from the package alone, in an environment of its own: its log
# goes below $work/state, nothing of this machine is touched.
run_packaged() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" ProgramData="$work/state" NO_COLOR=1 "$binary" "$@"
}
mkdir -p "$work/home"
if ldd "$binary" | grep -q 'not found'; then fail "missing libraries: $(ldd "$binary" | grep 'not found')"; else pass; fi
version_out=$(run_packaged --version 2>&1)
status=$?
[[ $status -eq 0 ]] && pass || fail "--version exited with $status: $version_out"
[[ $version_out == *"Version: $(field Version)  [build "* ]] && pass ||
  fail "--version does not report the package version $(field Version): $version_out"

# The packaged example configuration reads without a warning (the log path
# of the example is overridden so that the run stays in $work).
show_err=$(run_packaged --config="$work/root/usr/share/doc/tez-log-rotation/examples/tez-log-rotation.json" \
           --LogFilePath="$work/state/show.log" --show-config 2>&1 >"$work/show.out")
status=$?
[[ $status -eq 0 && $show_err != *"Failed to read config file"* ]] && pass ||
  fail "the example configuration does not load (exit $status): $show_err"
grep -q '"OverlapPolicy"' "$work/show.out" && pass || fail "--show-config does not show the example"

bash "$here/manpage_render_test.sh" "$work/root/usr/share/man/man1/tez-log-rotation.1.gz" >"$work/man.log" 2>&1
case $? in
  0) pass ;;
  77) echo "groff is not installed: the packaged manual page is not rendered" ;;
  *) fail "the packaged manual page:"; cat "$work/man.log" ;;
esac

bash "$here/completion_test.sh" "$work/root/usr/share/bash-completion/completions/tez-log-rotation" \
  >"$work/completion.log" 2>&1 && pass || { fail "the packaged completion:"; cat "$work/completion.log"; }

# systemd accepts the units, with the packaged binary standing in for
# /usr/bin/tez-log-rotation (the package is not installed).
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for unit in service timer; do
    sed "s#^ExecStart=/usr/bin/tez-log-rotation#ExecStart=$binary#" \
      "$work/root/usr/share/doc/tez-log-rotation/examples/tez-log-rotation.$unit" >"$work/units/tez-log-rotation.$unit"
  done
  if verify=$(cd "$work/units" && systemd-analyze --man=no verify ./tez-log-rotation.service ./tez-log-rotation.timer 2>&1) &&
     [[ -z $verify ]]; then
    pass
  else
    fail "systemd-analyze verify: $verify"
  fi
else
  echo "systemd-analyze is not installed: the units are not verified"
fi

finish
