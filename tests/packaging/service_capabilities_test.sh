#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The service's command line run with the service's own powers: the
# ExecStart= of tez-log-rotation@.service for one instance, under exactly the
# capabilities its CapabilityBoundingSet= keeps (and no new privileges when
# NoNewPrivileges= says so), both read from the unit file given. The logs
# directory holds files of another user (nobody), two of them held open for
# writing by a process of that user: a log due for compression and an old
# copy due for deletion. Both must keep every byte under their names, the
# writer's later lines must land in them, and the run must say why it left
# them; files nobody writes are compressed and deleted as usual. Then every
# system call such a run makes must be one the unit's SystemCallFilter=
# allows, since a call outside it ends the service.
# Usage: service_capabilities_test.sh BINARY UNIT
#   UNIT is a configured tez-log-rotation@.service (the build tree's, or the
#   one a package installs); the program its ExecStart= names is replaced
#   by BINARY.
set -uo pipefail

binary=$(readlink -f "${1:?usage: service_capabilities_test.sh BINARY UNIT}")
unit=${2:?usage: service_capabilities_test.sh BINARY UNIT}
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "not root: the run as another user's writer and with a reduced capability set needs root: skipped"
  exit 77
fi
needs setpriv gzip
id nobody >/dev/null 2>&1 || { echo "no user nobody: skipped"; exit 77; }
other_group=$(id -gn nobody)

# --- what the unit says -------------------------------------------------------------
# The value of every KEY= line of [Service], in order.
values_of() {
  awk -v key="$1" '/^\[/ { section = $0 } section == "[Service]" && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$unit"
}
# CapabilityBoundingSet=: lines add to the set, an empty one empties it.
capabilities=()
while IFS= read -r line; do
  if [[ -z $line ]]; then capabilities=(); continue; fi
  if [[ $line == "~"* ]]; then
    echo "FAIL the unit takes capabilities away (~): this test reads only a set that lists what it keeps"
    exit 1
  fi
  read -r -a listed <<<"$line"
  capabilities+=("${listed[@]}")
done < <(values_of CapabilityBoundingSet)
if ((${#capabilities[@]} == 0)); then
  echo "FAIL $unit has no CapabilityBoundingSet= line"
  exit 1
fi
bounding=-all
for capability in "${capabilities[@]}"; do
  name=${capability,,}
  bounding+=",+${name#cap_}"
done
no_new_privs=()
[[ $(values_of NoNewPrivileges | tail -1) =~ ^(yes|true|on|1)$ ]] && no_new_privs=(--no-new-privs)
echo "unit: bounding set ${capabilities[*]}${no_new_privs:+, no new privileges}"

# ExecStart= with its continuation lines, for one instance (%i), every place
# of the machine it names moved below $work.
exec_line=$(awk '/^ExecStart=/ { on = 1 } on { more = sub(/\\$/, ""); printf "%s ", $0; if (!more) exit }' "$unit")
exec_line=${exec_line#ExecStart=}
read -r -a command <<<"${exec_line//%i/myapp}"
if ((${#command[@]} < 2)); then
  echo "FAIL no command in ExecStart= of $unit"
  exit 1
fi
program=${command[0]}
relocate() {
  sed -e "s|^$program\$|$binary|" \
      -e "s|/etc/tez-log-rotation/|$work/etc/|g" \
      -e "s|/var/log/tez-log-rotation/|$work/log/|g" \
      -e "s|/var/lib/tez-log-rotation/|$work/lib/|g" \
      -e "s|/var/lib/prometheus/node-exporter/|$work/textfile/|g"
}
for i in "${!command[@]}"; do command[i]=$(relocate <<<"${command[i]}"); done
[[ ${command[0]} == "$binary" ]] && pass || fail "ExecStart= does not start a program by its full path: $exec_line"

# --- the logs directory ----------------------------------------------------------------
# The writer, running as nobody, opens its files itself: the folders must let it.
chmod 0755 "$work"
mkdir -p "$work/etc" "$work/log" "$work/lib" "$work/textfile" "$work/logs"
chmod 0755 "$work/logs"
printf '{"LogsDir": "%s", "CompressAfterDays": 2, "DeleteAfterDays": 30}\n' "$work/logs" >"$work/etc/myapp.json"
others_file() {  # name, age in days: a file of nobody's with its own content
  seq 1 4000 | sed "s|^|$1 line |" >"$work/logs/$1"
  chown "nobody:$other_group" "$work/logs/$1"
  touch -d "$2 days ago" "$work/logs/$1"
}

# A process of nobody's that opens each file named for appending, says
# "ready", and appends one line to each for every line it then reads; it
# talks through two pipes of its own.
mkfifo -m 0600 "$work/to-writer" "$work/from-writer"
start_writer() {
  setpriv --reuid=nobody --regid="$other_group" --clear-groups -- bash -c '
    fds=()
    for file; do exec {fd}>>"$file" || exit 1; fds+=("$fd"); done
    echo ready
    while read -r line; do for fd in "${fds[@]}"; do printf "%s\n" "$line" >&"$fd"; done; done' _ "$@" \
    <"$work/to-writer" >"$work/from-writer" &
  writer_pid=$!
  exec {to_writer}>"$work/to-writer" {from_writer}<"$work/from-writer"
  local ready=""
  read -r -t 10 ready <&"$from_writer"
  [[ $ready == ready ]]
}
tell_writer() { echo "$1" >&"$to_writer"; }
stop_writer() {
  exec {to_writer}>&- {from_writer}<&-
  wait "$writer_pid"
}

run_service() {  # the service's command, as the unit would start it
  setpriv --bounding-set="$bounding" --inh-caps=-all "${no_new_privs[@]}" -- \
    env -i PATH=/usr/bin:/bin HOME="$work" NO_COLOR=1 "$@" "${command[@]}"
}

# --- held files are kept, and the run says why --------------------------------------------
others_file held.log 10       # due for compression
others_file held.gz 60        # due for deletion
others_file free.log 10       # nobody writes these two
others_file free.gz 60
cp -p "$work/logs/held.log" "$work/held.log.before"
cp -p "$work/logs/held.gz" "$work/held.gz.before"
if start_writer "$work/logs/held.log" "$work/logs/held.gz"; then
  run_service >"$work/held.out" 2>&1
  status=$?
  tell_writer "appended after the run"
  stop_writer
  for name in held.log held.gz; do
    expected=$work/$name.before
    echo "appended after the run" >>"$expected"
    if [[ -f $work/logs/$name ]] && cmp -s "$expected" "$work/logs/$name"; then
      pass
    else
      fail "$name, held open by nobody's writer, did not keep its bytes and the writer's later line under its name (exit $status)"
    fi
    # The run names the file and the reason it was left, and counts it failed.
    if grep -F "$work/logs/$name" "$work/held.out" | grep -qE 'open for writing|cannot tell'; then
      pass
    else
      fail "the run does not say that $name is written by another program or cannot be vouched for"
    fi
  done
  [[ ! -e $work/logs/held.log.gz ]] && pass || fail "a compressed copy of the held held.log was left beside it"
  ((status != 0)) && pass || fail "a run that left held files ended with status 0"
  if ((failed > 0)); then sed -n '/Total files to process/,/Summary/p' "$work/held.out"; fi
else
  fail "the writer (as nobody) could not open its files"
  stop_writer
fi

# The control: with the same powers, files of another user nobody writes are
# compressed (the copy keeps owner and bytes) and deleted.
if [[ -f $work/logs/free.log.gz && ! -e $work/logs/free.log ]] &&
   gzip -dc "$work/logs/free.log.gz" | cmp -s - <(seq 1 4000 | sed 's|^|free.log line |'); then
  pass
else
  fail "nobody's unheld free.log was not compressed to free.log.gz with its bytes"
fi
owner=$(stat -c %U:%G "$work/logs/free.log.gz" 2>/dev/null)
[[ $owner == "nobody:$other_group" ]] && pass || fail "free.log.gz is owned by '$owner', not by free.log's owner"
[[ ! -e $work/logs/free.gz ]] && pass || fail "nobody's unheld, expired free.gz was not deleted"

# --- the system calls such a run makes, against the unit's filter ----------------------------
filters=$(values_of SystemCallFilter)
if [[ -z $filters ]]; then
  echo "the unit sets no SystemCallFilter=: nothing to check"
elif ! command -v strace >/dev/null || ! command -v systemd-analyze >/dev/null; then
  echo "strace or systemd-analyze is not installed: the system calls are not checked against SystemCallFilter="
else
  # Every call a group names, its nested groups opened.
  expand() {
    local item
    for item in "$@"; do
      if [[ $item == @* ]]; then
        # shellcheck disable=SC2046
        expand $(systemd-analyze syscall-filter "$item" 2>/dev/null | awk 'NR > 1 && $1 !~ /^#/ && NF { print $1 }')
      else
        echo "$item"
      fi
    done
  }
  allowed=()
  denied=()
  while IFS= read -r line; do
    if [[ $line == "~"* ]]; then read -r -a listed <<<"${line#\~}"; denied+=("${listed[@]}")
    else read -r -a listed <<<"$line"; allowed+=("${listed[@]}"); fi
  done <<<"$filters"
  expand "${allowed[@]}" | sort -u >"$work/allowed"
  expand "${denied[@]}" | sort -u >"$work/denied"
  # A run with work of every kind: compressions, a held file, and enough
  # deletions for one worker to hand them to the kernel's queue at once.
  rm -f "$work"/logs/*
  printf '{"LogsDir": "%s", "CompressAfterDays": 2, "DeleteAfterDays": 30, "WorkerCount": 1}\n' \
    "$work/logs" >"$work/etc/myapp.json"
  others_file again.log 10
  for i in 1 2 3 4 5 6 7 8; do others_file "old-$i.gz" 60; done
  others_file busy.log 10
  if start_writer "$work/logs/busy.log"; then
    run_service strace -f -qq -c -o "$work/syscalls" >/dev/null 2>&1
    stop_writer
    # strace -c: one line per call, its name last; the header and totals aside.
    awk 'NF && $NF !~ /^(-+|syscall|total)$/ { print $NF }' "$work/syscalls" | sort -u >"$work/made"
    if [[ -s $work/made ]]; then pass; else fail "strace recorded no system call: $(head -5 "$work/syscalls")"; fi
    grep -qx io_uring_setup "$work/made" || echo "the removals did not use the kernel's queue here (io_uring off?)"
    outside=$( (comm -23 "$work/made" "$work/allowed"; comm -12 "$work/made" "$work/denied") | sort -u | tr '\n' ' ')
    if [[ ! -s $work/allowed ]]; then
      fail "systemd-analyze expands SystemCallFilter= to no call: ${allowed[*]}"
    elif [[ -z $outside ]]; then
      pass
    else
      fail "calls the unit's SystemCallFilter= refuses (the service would be killed): $outside"
    fi
  else
    fail "the writer (as nobody) could not open busy.log"
    stop_writer
  fi
fi

finish
