#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the walk with N read threads against `fdfind -j N` and `find -printf`
# on a tree read from disk: a loop-mounted ext4 image (direct I/O, so the
# image's own pages are not cached either), unmounted and mounted again,
# with the caches dropped, before every timed command. Our figure is a
# dry run (`-t`, every file left alone) minus the same run on an empty
# folder, which takes off the start-up and the one-second pause before the
# walk. `fdfind -j N` lists names only (their kind comes with the listing);
# `fdfind -j N --changed-before` reads every file's status as we do.
# With --sshfs the same tree is also served over sshfs from loopback
# (mounted again before each command; the server side stays warm).
# Prints the median of each and the machine's load before and after.
# --earlier BIN also times another build (an earlier one) the same way, in
# the same run, each of its runs beside one of ours, and prints our time
# over its time. --warm times every command on a warm cache instead (after
# one untimed run), the walk's own cost without the disk's.
#   bench/parallel_walk_bench.sh [--big] [--files N] [--dirs D] [--threads "1 2 4"] [--runs R] [--sshfs]
#                                [--earlier BIN] [--warm]
# --big is 5,000,000 files in 50,000 folders. Needs root (loop mount).
set -euo pipefail
cd "$(dirname "$0")/.."
files=100000 dirs=1000 threads="1 2 3 4" runs=3 sshfs=0 earlier="" warm=0
while (($#)); do
  case $1 in
    --big) files=5000000 dirs=50000 ;;
    --files) files=$2; shift ;;
    --dirs) dirs=$2; shift ;;
    --threads) threads=$2; shift ;;
    --runs) runs=$2; shift ;;
    --sshfs) sshfs=1 ;;
    --earlier) earlier=$(realpath "$2"); shift ;;
    --warm) warm=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $EUID -eq 0 ]] || { echo "needs root: the tree is on a loop-mounted image" >&2; exit 2; }
command -v fdfind >/dev/null || { echo "fdfind is missing (apt-get install fd-find)" >&2; exit 2; }
source bench/lib.sh

image=$work/volume.img mnt=$work/mnt remote=$work/remote loopdev="" sshd_pid=""
cleanup() {
  mountpoint -q "$remote" 2>/dev/null && umount "$remote"
  [[ -n $sshd_pid ]] && kill -TERM "$sshd_pid" 2>/dev/null
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [[ -n $loopdev ]] && losetup -d "$loopdev"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$remote"
# Small files live in their inodes (inline_data): a tree of millions fits
# in a small image and each file costs its inode's read, as a log's would.
truncate -s $((files * 1200 + 512 * 1024 * 1024)) "$image"
mkfs.ext4 -q -F -O inline_data -I 256 -N $((files + dirs + 10000)) "$image"
loopdev=$(losetup -f --show --direct-io=on "$image")
mount "$loopdev" "$mnt"
echo "making $files files in $dirs folders ..." >&2
python3 bench/gen_tree.py "$mnt/logs" --files "$files" --dirs "$dirs" --age-days 1 --size 64
mkdir -p "$mnt/empty"

cold_disk() {
  sync
  umount "$mnt"
  echo 3 >/proc/sys/vm/drop_caches
  mount "$loopdev" "$mnt"
}

ssh_port=""
start_sshfs() {
  local keys=$work/ssh
  mkdir -m 700 "$keys"
  ssh-keygen -q -t ed25519 -N '' -f "$keys/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$keys/client_key"
  cp "$keys/client_key.pub" "$keys/authorized_keys"
  [[ -d /run/sshd ]] || mkdir -p -m 755 /run/sshd
  ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$keys/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $keys/host_key
AuthorizedKeysFile $keys/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
EOF
  /usr/sbin/sshd -D -e -f "$keys/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 50); do grep -q "Server listening" "$work/sshd.log" && break; sleep 0.1; done
}
cold_sshfs() {
  mountpoint -q "$remote" && umount "$remote"
  sshfs -o "port=$ssh_port,IdentityFile=$work/ssh/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes" \
    "root@127.0.0.1:$mnt" "$remote"
}

ours() {  # folder threads [program]
  "${3:-$bin}" -t --LogsDir="$1" --CompressAfterDays=30 --DeleteAfterDays=60 --WorkerCount="$2" >/dev/null
}
fd_names() { fdfind -j "$2" -u -t f . "$1" >/dev/null; }
fd_status() { fdfind -j "$2" -u -t f --changed-before 1h . "$1" >/dev/null; }
find_printf() { find "$1" -type f -printf '%s %T@\n' >/dev/null; }

warm_cache() { :; }

# The median seconds of a command over the runs, each after `cold`.
measure() {  # cold command folder threads
  local cold=$1
  shift
  ((warm)) && { cold=warm_cache; "$@" >/dev/null; }
  for _ in $(seq "$runs"); do
    "$cold"
    timed "$@"
  done | median
}

# Our walk (the tree's run minus the empty folder's), and with --earlier
# the earlier build's: each run of one beside a run of the other, so a
# change in the machine's load reaches both alike. Prints "ours [earlier]".
walks() {  # cold root threads
  local cold=$1 root=$2 n=$3 program series
  local -a programs=("$bin")
  [[ -n $earlier ]] && programs+=("$earlier")
  ((warm)) && { cold=warm_cache; for program in "${programs[@]}"; do ours "$root/logs" "$n" "$program"; done; }
  rm -f "$work"/series.*
  for _ in $(seq "$runs"); do
    for series in "${!programs[@]}"; do
      "$cold"; timed ours "$root/empty" "$n" "${programs[$series]}" >>"$work/series.$series.empty"
      "$cold"; timed ours "$root/logs" "$n" "${programs[$series]}" >>"$work/series.$series.tree"
    done
  done
  for series in "${!programs[@]}"; do
    echo "$(median <"$work/series.$series.tree") - $(median <"$work/series.$series.empty")" | bc
  done | paste -sd' '
}

report() {  # label cold root
  local label=$1 cold=$2 root=$3 n walk old fdn fds fnd
  echo "== $label: $files files in $dirs folders, medians of $runs $( ((warm)) && echo warm || echo cold) runs (s)"
  fnd=$(measure "$cold" find_printf "$root/logs" 1)
  printf '%-8s %10s %10s %12s %10s %10s %10s' threads ours fdfind fdfind-stat find ours/fd ours/find
  if [[ -n $earlier ]]; then printf " %10s %14s" earlier ours/earlier; fi
  echo
  for n in $threads; do
    read -r walk old <<<"$(walks "$cold" "$root" "$n")"
    fdn=$(measure "$cold" fd_names "$root/logs" "$n")
    fds=$(measure "$cold" fd_status "$root/logs" "$n")
    printf '%-8s %10.3f %10.3f %12.3f %10.3f %10.2f %10.2f' "$n" "$walk" "$fdn" "$fds" "$fnd" \
      "$(echo "$walk / $fdn" | bc -l)" "$(echo "$walk / $fnd" | bc -l)"
    if [[ -n $earlier ]]; then printf ' %10.3f %14.2f' "$old" "$(echo "$walk / $old" | bc -l)"; fi
    echo
  done
}

echo "load before: $(cat /proc/loadavg)"
report "ext4 image, direct I/O" cold_disk "$mnt"
if ((sshfs)); then
  start_sshfs
  cold_sshfs
  report "sshfs over loopback" cold_sshfs "$remote"
fi
echo "load after: $(cat /proc/loadavg)"
