#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows installer as an administrator uses it, under Wine: a silent
# install puts the program under Program Files and its folder on the
# system PATH, the examples under ProgramData, and leaves the
# administrator's own configuration as it was; the installed program
# answers --version; a newer package of the same UpgradeCode replaces it in
# place; a silent uninstall leaves nothing of ours but the administrator's
# files. Run by scripts/windows.sh with its Wine prefix.
# Usage: msi_wine_test.sh MSI NEWER_MSI   (NEWER_MSI: the same files, a higher version)
set -uo pipefail

msi=${1:?usage: msi_wine_test.sh MSI NEWER_MSI}
newer=${2:?usage: msi_wine_test.sh MSI NEWER_MSI}
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix made for the build}"
export WINEDEBUG=-all

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $what"; fi
}
finish() { echo "$passed passed, $failed failed"; ((failed == 0)); exit; }

drive=$WINEPREFIX/drive_c
program_dir="$drive/Program Files/tez-log-rotation"
data_dir=$drive/ProgramData/tez-log-rotation
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() { wine reg query "$env_key" /v PATH 2>/dev/null | tr -d '\r'; }
on_path() { system_path | grep -qi 'C:\\Program Files\\tez-log-rotation'; }
not() { ! "$@"; }
installed_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName.*tez-log-rotation'
}

# The administrator's own configuration and a log of an earlier run.
rm -rf "$program_dir" "$data_dir"
mkdir -p "$data_dir"
printf '{"LogsDir": "D:\\\\mine"}\n' >"$data_dir/tez-log-rotation.json"
printf 'earlier run\n' >"$data_dir/tez-log-rotation.log"
cp "$data_dir/tez-log-rotation.json" "$data_dir/admin.json.expected"

# msiexec under a Wine still busy with the suite's programs sometimes gives
# up at once; it is tried again once the prefix is idle, and its own log
# is shown when it fails twice.
install_msi() {  # install_msi MSI
  local log=$WINEPREFIX/msiexec-install.log
  for attempt in 1 2; do
    wineserver -w 2>/dev/null || true
    if wine msiexec /i "$(winepath -w "$1")" /qn /l*v "$(winepath -w "$log")"; then return 0; fi
    echo "msiexec /i failed (attempt $attempt)"
  done
  iconv -f utf-16 -t utf-8 "$log" 2>/dev/null | grep -iE 'error|return value 3' | tail -20
  return 1
}

# --- install -------------------------------------------------------------------
check "silent install succeeds" install_msi "$msi"
check "the program is under Program Files" test -f "$program_dir/tez-log-rotation.exe"
check "the licences come along" test -f "$program_dir/licenses/zstd-LICENSE.txt"
check "the example configuration is under ProgramData\\examples" test -f "$data_dir/examples/tez-log-rotation.json"
check "the task is under ProgramData\\examples" test -f "$data_dir/examples/tez-log-rotation-task.xml"
check "the drop-in folder is made, empty" test -d "$data_dir/conf.d" -a -z "$(ls -A "$data_dir/conf.d" 2>/dev/null)"
check "the administrator's configuration is untouched" cmp -s "$data_dir/tez-log-rotation.json" "$data_dir/admin.json.expected"
check "the program's folder is on the system PATH" on_path
version=$(wine "C:\\Program Files\\tez-log-rotation\\tez-log-rotation.exe" --version --no-color \
  --LogFilePath='C:\ProgramData\tez-log-rotation\tez-log-rotation.log' 2>&1 | tr -d '\r')
check "the installed program answers --version" grep -q '1\.0\.[0-9]' <<<"$version"
[[ $version == *1.0.* ]] || echo "$version"

# --- upgrade in place ------------------------------------------------------------
check "a newer package installs over it" wine msiexec /i "$(winepath -w "$newer")" /qn
check "one product is registered after the upgrade" test "$(installed_products)" = 1
check "the program is still there after the upgrade" test -f "$program_dir/tez-log-rotation.exe"
check "the PATH holds the folder once" test "$(system_path | grep -oi 'C:\\Program Files\\tez-log-rotation' | wc -l)" = 1

# --- uninstall -------------------------------------------------------------------
check "silent uninstall succeeds" wine msiexec /x "$(winepath -w "$newer")" /qn
check "the program's folder is gone" not test -e "$program_dir"
check "the examples are gone" not test -e "$data_dir/examples"
check "the empty drop-in folder is gone" not test -e "$data_dir/conf.d"
check "the program's folder is off the system PATH" not on_path
check "the administrator's configuration stays" cmp -s "$data_dir/tez-log-rotation.json" "$data_dir/admin.json.expected"
check "the application log stays" test -f "$data_dir/tez-log-rotation.log"
check "no product is registered" test "$(installed_products)" = 0
rm -rf "$data_dir"
finish
