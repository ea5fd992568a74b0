#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The schedule as installed: the template units tez-log-rotation@.service and
# @.timer, verified by systemd-analyze for one instance, and their command
# line; the drop-in folder's tez-log-rotation.service and .timer, verified
# and their command line run on an empty and a filled folder; and the cron
# file's example line, run by hand with the program and
# every place of the machine moved into a temporary folder. Checks that the
# instance name picks the configuration, the report, the metrics and the
# log; that a missing configuration ends the run with a message naming it;
# and that the cron line stays quiet when the program is gone or systemd
# runs, and says "already running" when the previous run holds its lock.
# Usage: schedule_test.sh BINARY FOLDER PROGRAM
#   FOLDER holds tez-log-rotation@.service, tez-log-rotation@.timer,
#   tez-log-rotation.service, tez-log-rotation.timer and
#   cron/tez-log-rotation; PROGRAM is the path they name the program by.
set -uo pipefail

binary=$(readlink -f "${1:?usage: schedule_test.sh BINARY FOLDER PROGRAM}")
folder=${2:?usage: schedule_test.sh BINARY FOLDER PROGRAM}
program=${3:?usage: schedule_test.sh BINARY FOLDER PROGRAM}
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
needs flock ionice
expect() {  # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# --- systemd-analyze verify -----------------------------------------------------
# The binary stands in for the installed program (verify checks that it runs).
mkdir -p "$work/units"
sed "s|$program|$binary|g" "$folder/tez-log-rotation@.service" >"$work/units/tez-log-rotation@.service"
cp "$folder/tez-log-rotation@.timer" "$work/units/"
sed "s|$program|$binary|g" "$folder/tez-log-rotation.service" >"$work/units/tez-log-rotation.service"
cp "$folder/tez-log-rotation.timer" "$work/units/"
if command -v systemd-analyze >/dev/null; then
  if verify=$(systemd-analyze --man=no verify "$work/units/tez-log-rotation.service" \
                "$work/units/tez-log-rotation.timer" 2>&1) && [[ -z $verify ]]; then
    pass
  else
    fail "systemd-analyze verify tez-log-rotation.service: $verify"
  fi
  for instance in myapp 'web\x2dfront'; do
    if verify=$(systemd-analyze --man=no verify "$work/units/tez-log-rotation@$instance.service" \
                  "$work/units/tez-log-rotation@$instance.timer" 2>&1) && [[ -z $verify ]]; then
      pass
    else
      fail "systemd-analyze verify tez-log-rotation@$instance: $verify"
    fi
  done
else
  echo "systemd-analyze is not installed: the units are not verified"
fi
grep -q '^ReadWritePaths=-' "$folder/tez-log-rotation@.service" &&
  ! grep -E '^ReadWritePaths=' "$folder/tez-log-rotation@.service" | grep -qE '[= ]/' &&
  pass || fail "every ReadWritePaths= folder needs the - prefix (a missing one fails the unit)"
for unit in tez-log-rotation@.timer tez-log-rotation.timer; do
  grep -q '^WantedBy=timers.target$' "$folder/$unit" && pass || fail "$unit is not wanted by timers.target"
done
grep -qx 'RequiresMountsFor=/etc/tez-log-rotation/conf.d /remote-logs' "$folder/tez-log-rotation.service" &&
  pass || fail "the drop-in service does not ask for the mounts of its folder and of the default logs place"

# Every place of the machine the units and the cron line name, moved below $work.
relocate() {
  sed -e "s|$program|$binary|g" \
      -e "s|/etc/tez-log-rotation/|$work/etc/|g" \
      -e "s|/var/log/tez-log-rotation/|$work/log/|g" \
      -e "s|/var/lib/tez-log-rotation/|$work/lib/|g" \
      -e "s|/var/lib/prometheus/node-exporter/|$work/textfile/|g" \
      -e "s|/run/lock/|$work/lock/|g" \
      -e "s|/run/systemd/system|$work/systemd-running|g"
}
mkdir -p "$work/etc" "$work/log" "$work/lib" "$work/textfile" "$work/lock" "$work/logs"
write_config() {  # name
  printf '{"LogsDir": "%s", "CompressAfterDays": 2}\n' "$work/logs" >"$work/etc/$1.json"
  chmod 0644 "$work/etc/$1.json"
}
old_log() {  # name: a log due for compression
  head -c 4000 /dev/zero >"$work/logs/$1"
  touch -d '10 days ago' "$work/logs/$1"
}
run_quiet() { env -i PATH=/usr/bin:/bin HOME="$work" NO_COLOR=1 "$@"; }

# --- the service's command line, by hand ------------------------------------------
# ExecStart= with its continuation lines, for one instance (%i).
exec_line=$(awk '/^ExecStart=/ { on = 1 } on { more = sub(/\\$/, ""); printf "%s ", $0; if (!more) exit }' \
              "$folder/tez-log-rotation@.service")
exec_line=${exec_line#ExecStart=}
service_command() {  # instance
  relocate <<<"${exec_line//%i/$1}"
}
read -r -a command <<<"$(service_command myapp)"
[[ ${command[0]} == "$binary" ]] && pass || fail "ExecStart does not start $program: $exec_line"

out=$(run_quiet "${command[@]}" 2>&1)
status=$?
[[ $status -eq 1 && $out == *"$work/etc/myapp.json"* ]] && pass ||
  fail "a missing configuration must end the run with 1, naming the file (exit $status): $out"
[[ ! -e $work/textfile/tez-log-rotation-myapp.prom ]] && pass || fail "a refused run wrote metrics"

write_config myapp
old_log app.log
out=$(run_quiet "${command[@]}" 2>&1)
status=$?
[[ $status -eq 0 ]] && pass || fail "the service's command line ended with $status: $out"
expect "the old log is compressed" test -f "$work/logs/app.log.gz"
expect "the JSON report is named after the instance" test -s "$work/lib/myapp.json"
expect "the application log is named after the instance" test -s "$work/log/myapp.log"
metrics=$work/textfile/tez-log-rotation-myapp.prom
grep -qF "tez_log_rotation_last_run_success{logs_dir=\"$work/logs\",config=\"myapp\"} 1" "$metrics" 2>/dev/null &&
  pass || fail "the metrics do not name the folder and the configuration: $(cat "$metrics" 2>&1)"

# An escaped instance name stays one file name in the configuration folder.
read -r -a command <<<"$(service_command 'web\x2dfront')"
out=$(run_quiet "${command[@]}" 2>&1)
[[ $out == *"$work/etc/web\\x2dfront.json"* ]] && pass || fail "the escaped name is not kept as it is: $out"

# --- the drop-in folder's service, by hand -------------------------------------------
exec_line=$(awk '/^ExecStart=/ { on = 1 } on { more = sub(/\\$/, ""); printf "%s ", $0; if (!more) exit }' \
              "$folder/tez-log-rotation.service")
read -r -a command <<<"$(relocate <<<"${exec_line#ExecStart=}")"
[[ ${command[*]} == *"--config-dir=$work/etc/conf.d"* ]] && pass || fail "ExecStart does not run the drop-in folder: $exec_line"
mkdir -p "$work/etc/conf.d"
out=$(run_quiet "${command[@]}" 2>&1)
status=$?
[[ $status -eq 0 && $(grep -c . <<<"$out") == 1 && $out == *"No configuration files in $work/etc/conf.d"* ]] && pass ||
  fail "an empty drop-in folder must end with 0 and one line (exit $status): $out"
printf '{"LogsDir": "%s", "CompressAfterDays": 2, "LogFilePath": "%s"}\n' "$work/logs" "$work/log/dropin.log" \
  >"$work/etc/conf.d/10-dropin.json"
chmod 0644 "$work/etc/conf.d/10-dropin.json"
old_log dropin.log
out=$(run_quiet "${command[@]}" 2>&1)
status=$?
[[ $status -eq 0 ]] && pass || fail "the drop-in service's command line ended with $status: $out"
expect "the drop-in run compresses the old log" test -f "$work/logs/dropin.log.gz"
expect "the drop-in run keeps the log its file names" test -s "$work/log/dropin.log"
rm -r "$work/etc/conf.d"

# --- the cron line, by hand ---------------------------------------------------------
cron_file=$folder/cron/tez-log-rotation
active=$(grep -vE '^[[:space:]]*(#|$)|^[A-Z]+=' "$cron_file")
[[ -z $active ]] && pass || fail "the cron file runs something before it is set up: $active"
example=$(sed -n 's/^#\([0-9*].* root \)//p' "$cron_file")
[[ $(grep -c . <<<"$example") == 1 ]] && pass || fail "expected one example line in the cron file: $example"
[[ $example == "test -x $program && test ! -d /run/systemd/system && "* ]] && pass ||
  fail "the cron line lacks its guards: $example"
cron_line=$(relocate <<<"$example")
cron() { env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME="$work" sh -c "$cron_line" 2>&1; }

old_log second.log
out=$(cron)
[[ -z $out ]] && pass || fail "a good run by cron must print nothing: $out"
expect "cron: the old log is compressed" test -f "$work/logs/second.log.gz"

old_log third.log
out=$(flock "$work/lock/tez-log-rotation-myapp.lock" sh -c "$cron_line" 2>&1)
[[ $out == "tez-log-rotation myapp: already running" ]] && pass || fail "a held lock: '$out'"
expect "cron: nothing runs while the lock is held" test -f "$work/logs/third.log"

mkdir "$work/systemd-running"
out=$(cron)
[[ -z $out && -f $work/logs/third.log ]] && pass || fail "under systemd the cron line must step aside: $out"
rmdir "$work/systemd-running"

rm "$work/etc/myapp.json"
out=$(cron)
[[ $out == *"$work/etc/myapp.json"* && $out == *"tez-log-rotation myapp failed (status 1)"* ]] && pass ||
  fail "a run that cannot start must say so in the mail: $out"
expect "cron: nothing runs without the configuration" test -f "$work/logs/third.log"

cron_line=${cron_line//$binary/$work/removed-program}
out=$(cron)
[[ -z $out ]] && pass || fail "with the program removed the cron line must stay quiet: $out"

finish
