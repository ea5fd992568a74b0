#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The program on a real network volume: an sshfs mount of a folder served
# by an sshd started here on a loopback port (stopped by its process id).
# A line appended on the server side, which the client's caches of
# attributes do not show, is never lost: the source stays whole, or a copy
# holding every byte replaces it. A due file changed within the quiet
# period is left, and named in a verbose run.
# Usage: sshfs_network_test.sh path/to/tez-log-rotation
# Skipped (77) unless run as root with sshd, sshfs and /dev/fuse at hand.
set -uo pipefail

program=${1:?usage: sshfs_network_test.sh path/to/tez-log-rotation}
skip() { echo "skipped: $*"; exit 77; }
((EUID == 0)) || skip "needs root (FUSE mount, sshd)"
sshd_bin=/usr/sbin/sshd
[[ -x $sshd_bin ]] || skip "no $sshd_bin (openssh-server)"
command -v sshfs >/dev/null || skip "no sshfs"
command -v ssh-keygen >/dev/null || skip "no ssh-keygen"
[[ -c /dev/fuse ]] || skip "no /dev/fuse"
unmount_cmd=$(command -v fusermount3 || command -v fusermount || true)
[[ -n $unmount_cmd ]] || skip "no fusermount"

scratch=$(mktemp -d)
srv=$scratch/srv
mnt=$scratch/mnt
mkdir -p "$srv" "$mnt"
sshd_pid=""
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then "$unmount_cmd" -u "$mnt" 2>/dev/null || "$unmount_cmd" -uz "$mnt"; fi
  if [[ -n $sshd_pid ]]; then kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key" || skip "ssh-keygen failed"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/client_key" || skip "ssh-keygen failed"
cp "$scratch/client_key.pub" "$scratch/authorized_keys"
chmod 600 "$scratch/authorized_keys"
mkdir -p /run/sshd  # the privilege separation folder sshd insists on

# A free loopback port: one the kernel hands out, then let go.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null)
[[ -n $port ]] || port=$((20000 + RANDOM % 20000))
"$sshd_bin" -D -f /dev/null -p "$port" -o ListenAddress=127.0.0.1 -o HostKey="$scratch/host_key" \
  -o AuthorizedKeysFile="$scratch/authorized_keys" -o PermitRootLogin=prohibit-password -o StrictModes=no \
  -o UsePAM=no -o PidFile=none -o Subsystem="sftp internal-sftp" -E "$scratch/sshd.log" &
sshd_pid=$!
mounted=0
for _ in $(seq 50); do
  if sshfs -p "$port" -o IdentityFile="$scratch/client_key",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null \
       -o BatchMode=yes,ConnectTimeout=2 "root@127.0.0.1:$srv" "$mnt" 2>/dev/null; then
    mounted=1
    break
  fi
  kill -0 "$sshd_pid" 2>/dev/null || break
  sleep 0.1
done
((mounted)) || { cat "$scratch/sshd.log" 2>/dev/null; skip "sshfs could not mount the loopback server"; }

passed=0
failed=0
check() {  # name, then a command that must succeed
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
log_args=(--LogFilePath="$scratch/app-log/tez.log" --no-color)

# 1. Lines appended on the server while the copy is made. The client's
# caches of attributes do not show them (its status of the open file keeps
# the old size); they must keep the source, and no copy may lack them.
seq -f 'line %09g of the server log, long enough to take a moment to compress' 500000 >"$srv/app.log"
touch -d '3 days ago' "$srv/app.log"
"$program" --LogsDir="$mnt" "${log_args[@]}" --CompressMethod=gzip --CompressLevel=9 >"$scratch/run1.out" 2>&1 &
run_pid=$!
caught=0
for _ in $(seq 1000); do
  if compgen -G "$srv/.app.log.gz.*.tmp" >/dev/null; then
    printf 'appended on the server\n' >>"$srv/app.log"
    caught=1
    break
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.01
done
wait "$run_pid"
expected_tail='appended on the server'
whole() {
  if [[ -e $srv/app.log ]]; then
    [[ $(tail -n 1 "$srv/app.log") == "$expected_tail" ]]
  else
    [[ -e $srv/app.log.gz && $(gzip -dc "$srv/app.log.gz" | tail -n 1) == "$expected_tail" ]]
  fi
}
copy_whole() { [[ ! -e $srv/app.log.gz || $(gzip -dc "$srv/app.log.gz" | tail -n 1) == "$expected_tail" ]]; }
check "the copy was caught while it was being written" test "$caught" -eq 1
check "the appended line is in the source or in its copy" whole
check "a published copy holds every byte of the source" copy_whole
if ((failed > 0)) || [[ -n ${TEZ_SHOW_OUTPUT:-} ]]; then cat "$scratch/run1.out"; fi

# 2. The quiet period: a due file changed a quarter of an hour ago is left
# (and named in a verbose run) unless the period is off.
mkdir -p "$srv/quiet"
printf 'written a moment ago on the server\n' >"$srv/quiet/recent.log"
touch -d '15 minutes ago' "$srv/quiet/recent.log"
printf '{"CompressAfterDays": 0, "DeleteAfterDays": 3650}\n' >"$scratch/config.json"
output=$("$program" --config="$scratch/config.json" --LogsDir="$mnt/quiet" "${log_args[@]}" -V 2>&1)
check "a recent due file is left on a network volume" test -e "$srv/quiet/recent.log" -a ! -e "$srv/quiet/recent.log.gz"
check "a verbose run says why" grep -q "Leaving for a later run: .*recent.log" <<<"$output"
((failed == 0)) || printf '%s\n' "$output"
output=$("$program" --config="$scratch/config.json" --LogsDir="$mnt/quiet" "${log_args[@]}" --NetworkQuietMinutes=0 2>&1)
compressed() { [[ -e $srv/quiet/recent.log.gz ]] && [[ $(gzip -dc "$srv/quiet/recent.log.gz") == 'written a moment ago on the server' ]]; }
check "with the period off the file is compressed" compressed
((failed == 0)) || printf '%s\n' "$output"

echo "$passed passed, $failed failed"
((failed == 0))
