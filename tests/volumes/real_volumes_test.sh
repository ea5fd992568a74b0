#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the real program on one real volume, built here as root on a loop
# device, tmpfs, overlay or FUSE, and checks on it:
#   run      a small tree: every due file compressed and decoding to its
#            bytes, the copy's time the source's at the volume's granularity,
#            expired files gone, every other file on the volume untouched;
#   held     a due .log another user's process holds open for writing stays
#            at its name, is reported, and keeps the lines written after;
#   held-del an expired .old held open for writing is not deleted;
#   full     on a full volume the copy fails naming the file, the source
#            stays byte-identical and no temporary is left unnamed;
#   name     a 250-byte UTF-8 name is compressed and no temporary is left.
# A volume whose tool, kernel file system or device is missing is skipped
# (status 77) with the reason. Everything made here (mounts, loop devices,
# daemons, writers, images) is undone at exit, daemons stopped by process id.
# Usage: real_volumes_test.sh BINARY VOLUME
#   VOLUME: ext4 ext4-nojournal ext2 xfs btrfs tmpfs overlay exfat ntfs
#           fuse2fs sshfs
set -uo pipefail

binary=${1:?usage: real_volumes_test.sh BINARY VOLUME}
volume=${2:?usage: real_volumes_test.sh BINARY VOLUME}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/volumes/volume_setup.sh
source "$here/volume_setup.sh"

skip() {
    echo "$volume: skipped: $*"
    exit 77
}

[[ -x $binary ]] || { echo "$volume: no program at $binary"; exit 1; }
[[ $(id -u) == 0 ]] || skip "not root"
for tool in gzip zstd lz4 setpriv sha256sum stat python3 mountpoint; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

scratch=$(mktemp -d /tmp/tez-volumes."$volume".XXXXXX)
# Other users (the held files' writers) must reach the mount point below.
chmod 711 "$scratch"
mkdir -m 1777 "$scratch/sig"
mkdir "$scratch/state" "$scratch/saved" "$scratch/pd"
trap 'undo_all' EXIT

passed=0
failed=0
declare -A verdict=()
# check CASE CONDITION-STATUS MESSAGE: one check of a case; a case fails when
# any of its checks fails, and its first failure is what the summary shows.
fail() {
    local case=$1
    shift
    failed=$((failed + 1))
    echo "FAIL $volume/$case: $*"
    [[ -n ${verdict[$case]:-} && ${verdict[$case]} != pass ]] || verdict[$case]="fail: $*"
}
pass() {
    passed=$((passed + 1))
    [[ -n ${verdict[$1]:-} ]] || verdict[$1]=pass
}


# ---------------------------------------------------------------- helpers

# time_ns FILE: the modification time in nanoseconds.
time_ns() {
    local t
    t=$(stat -c %.9Y "$1") || return 1
    echo $((10#${t/./}))
}

# within_tolerance A B: |A-B| at most the volume's time granularity.
within_tolerance() {
    local d=$(($1 - $2))
    ((d < 0)) && d=$((-d))
    ((d <= tolerance_ns))
}

decode() {
    case $method in
    gzip) gzip -dc -- "$1" ;;
    zstd) zstd -qdc -- "$1" ;;
    lz4) lz4 -qdc -- "$1" ;;
    esac
}

# listing DIR: every file (path, size, time, checksum) and folder below DIR.
listing() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %p\n' \) -o \
        \( -type f -printf 'f %p %s %T@\n' \) -o -printf 'o %p\n' | LC_ALL=C sort)
}
# A FUSE file system hides a name removed while the file is still open
# (.fuse_hidden*) and removes it once the kernel's release reaches the
# daemon, which happens after the program's close returns (later still on a busy machine). Waits up to 20 s
# for such names to go; one still there then is a real leftover, which the
# listing shows.
settle_fuse_hidden() {
    local tries=0
    while [[ -n $(find "$1" -name '.fuse_hidden*' -print -quit 2>/dev/null) ]] && ((tries++ < 200)); do
        sleep 0.1
    done
}
listing_with_sums() {
    local dir=$1 kind path rest
    listing "$dir" | while read -r kind path rest; do
        if [[ $kind == f ]]; then
            echo "f $path $rest $(sha256sum <"$dir/$path" | cut -c1-64)"
        else
            echo "$kind $path"
        fi
    done
}

# truth PATH: where to read PATH's bytes without a client's cache: on sshfs
# the server's side (a local reader there may be served stale sizes).
truth() {
    if [[ -n ${fill_root:-} && $1 == "$mnt"/* ]]; then echo "$fill_root/${1#"$mnt"/}"; else echo "$1"; fi
}

# names DIR: the names in DIR, hidden ones too, one a line.
names() { (cd "$1" && LC_ALL=C ls -A1); }

# make_file PATH AGE SIZE: a file of SIZE bytes of text, changed AGE ago.
make_file() {
    mkdir -p "$(dirname "$1")"
    head -c "$3" /dev/urandom | base64 >"$1"
    touch -d "$2 ago" "$1"
}

# rotate LOGSDIR [OPTION...]: one run of the program; output in $out.
out=$scratch/out
rotate() {
    local dir=$1
    shift
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/state" ProgramData="$scratch/pd" \
        "$binary" --no-color --LogsDir="$dir" --LogFilePath="$scratch/state/app.log" \
        --CompressMethod="$method" --CompressAfterDays=3 --DeleteAfterDays=30 \
        --CompressFileTypes=.log,.txt --DeleteFileTypes=.gz,.old --FailureExitCode=1 \
        "$@" >"$out" 2>&1
}

# output_names FILE PATTERN: the run's output names FILE on a line that
# matches the extended regular expression PATTERN.
output_names() { grep -F -- "$1" "$out" | grep -Eq -- "$2"; }

show_output() { sed -e '/^[[:space:]]*$/d' -e 's/^/    | /' "$out" | grep -E 'Error|Warning|Deleted|failed|FAIL' | head -20; }

# hold FILE: a process of another user holds FILE open for appending until
# `release`, then writes one more line into it. Sets holder_user.
holders=()
hold() {
    local file=$1 user=nobody group=nogroup ready pid i
    [[ $owners == yes ]] && chown nobody:nogroup "$file"
    chmod 666 "$file" 2>/dev/null
    for user in nobody root; do
        [[ $user == root ]] && group=root
        ready=$scratch/sig/ready.${#holders[@]}.$user
        setpriv --reuid="$user" --regid="$group" --clear-groups -- \
            sh -c 'exec 3>>"$1" || exit 1; trap "echo later >&3; exit 0" TERM; : >"$2"; while :; do sleep 0.05; done' \
            sh "$file" "$ready" 2>>"$scratch/holders.err" &
        pid=$!
        for ((i = 0; i < 100; i++)); do
            [[ -e $ready ]] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        if [[ -e $ready ]]; then
            holders+=("$pid")
            holder_user=$user
            return 0
        fi
        wait "$pid" 2>/dev/null
    done
    return 1
}
release() {
    local pid
    for pid in "${holders[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    holders=()
}

# fill_volume: the volume full but for 1 MiB (files fill.* at its top):
# room for the program's small files and an empty temporary (btrfs wants
# some for its metadata), not for a copy of 4 MiB that does not compress. The room is a file written first
# and removed once the rest is full (on btrfs a full volume cannot shrink
# a file, but can remove one).
fill_volume() {
    local root=${fill_root:-$mnt} free
    head -c 1048576 /dev/zero >"$root/fill.0"
    sync -f "$root/fill.0" 2>/dev/null
    free=$(df -B1 --output=avail "$root" | tail -1 | tr -d ' ')
    ((free > 1048576)) && fallocate -l $((free - 1048576)) "$root/fill.1" 2>/dev/null
    dd if=/dev/zero of="$root/fill.2" bs=1M status=none 2>/dev/null
    dd if=/dev/zero of="$root/fill.3" bs=4k status=none 2>/dev/null
    dd if=/dev/zero of="$root/fill.4" bs=512 status=none 2>/dev/null
    sync -f "$root/fill.2" 2>/dev/null
    rm -f "$root/fill.0"
    sync -f "$root/fill.2" 2>/dev/null
    true
}
unfill_volume() { rm -f "${fill_root:-$mnt}"/fill.[0-4]; sync -f "$mnt" 2>/dev/null; true; }

# ---------------------------------------------------------------- the cases

# The overlay's lower layer, made before the mount: its files are
# compressed or deleted through a copy-up and a whiteout.
make_lower_files() {
    make_file "$1/logs-run/lower/under.log" '12 days' 2000
    make_file "$1/logs-run/lower/under.gz" '90 days' 300
    make_file "$1/logs-run/lower/kept.txt" '1 day' 300
}

# run: a small tree with due, young, expired and unrelated files. Outside
# it, a due .log at the volume's top must stay untouched.
case_run() {
    local c=run logs=$mnt/logs-run f rel want
    local compress=(app/old1.log app/old2.txt app/sub/deep.log)
    local delete=(expired1.gz app/expired2.gz app/sub/expired3.old)
    make_file "$logs/app/old1.log" '10 days' 3000
    make_file "$logs/app/old2.txt" '5 days' 700
    make_file "$logs/app/sub/deep.log" '20 days' 12000
    : >"$logs/app/empty.log" && touch -d '8 days ago' "$logs/app/empty.log"
    compress+=(app/empty.log)
    make_file "$logs/young.log" '1 day' 400
    make_file "$logs/app/other.dat" '50 days' 400
    make_file "$logs/recent.gz" '10 days' 400
    make_file "$logs/expired1.gz" '100 days' 300
    make_file "$logs/app/expired2.gz" '60 days' 300
    make_file "$logs/app/sub/expired3.old" '45 days' 300
    make_file "$mnt/outside.log" '10 days' 500
    if [[ -n ${lower:-} ]]; then
        compress+=(lower/under.log)
        delete+=(lower/under.gz)
    fi
    declare -A source_time=()
    for rel in "${compress[@]}"; do
        mkdir -p "$scratch/saved/run/$(dirname "$rel")"
        cp -- "$logs/$rel" "$scratch/saved/run/$rel"
        source_time[$rel]=$(time_ns "$logs/$rel")
    done
    listing_with_sums "$mnt" >"$scratch/before.run"

    rotate "$logs" --ReportJson="$scratch/state/run.json"
    local status=$?
    if ((status == 0)); then pass $c; else fail $c "exit status $status: $(show_output)"; fi

    for rel in "${compress[@]}"; do
        f=$logs/$rel.$ext
        if [[ ! -f $f ]]; then
            fail $c "no copy $rel.$ext"
            continue
        fi
        if decode "$f" | cmp -s - "$scratch/saved/run/$rel"; then pass $c; else fail $c "$rel.$ext does not decode to its source's bytes"; fi
        if within_tolerance "$(time_ns "$f")" "${source_time[$rel]}"; then
            pass $c
        else
            fail $c "$rel.$ext has time $(stat -c %.9Y "$f"), its source had ${source_time[$rel]} ns"
        fi
        if [[ ! -e $logs/$rel ]]; then pass $c; else fail $c "source $rel still there after its copy was made"; fi
    done
    for rel in "${delete[@]}"; do
        if [[ ! -e $logs/$rel ]]; then pass $c; else fail $c "expired $rel not deleted"; fi
    done

    # Every other file and folder on the volume as it was, and nothing new
    # beside the copies (no temporary, no private name left).
    local pattern='^f \./logs-run/('
    for rel in "${compress[@]}" "${delete[@]}"; do pattern+="$(sed 's/[.[\*^$()+?{|]/\\&/g' <<<"$rel")|"; done
    pattern="${pattern%|}) "
    grep -Ev "$pattern" "$scratch/before.run" >"$scratch/want.run"
    local removed_pattern=$pattern
    for rel in "${compress[@]}"; do
        want=$(sed 's/[.[\*^$()+?{|]/\\&/g' <<<"./logs-run/$rel.$ext")
        pattern+="|^f $want "
    done
    settle_fuse_hidden "$mnt"
    listing_with_sums "$mnt" | grep -Ev "$pattern" >"$scratch/after.all"
    # A name FUSE still hides a removed source under is that very source
    # (the same size, time and bytes), kept by the FUSE daemon, not a file
    # the program made or touched: it is told, not counted as a change.
    grep -E "$removed_pattern" "$scratch/before.run" | cut -d' ' -f3- >"$scratch/removed.run"
    : >"$scratch/after.run"
    while read -r kind path rest; do
        if [[ $kind == f && ${path##*/} == .fuse_hidden* ]] && grep -qxF -- "$rest" "$scratch/removed.run"; then
            echo "note $volume/$c: FUSE still hides a removed source as $path"
            continue
        fi
        echo "$kind $path${rest:+ $rest}" >>"$scratch/after.run"
    done <"$scratch/after.all"
    if diff -q "$scratch/want.run" "$scratch/after.run" >/dev/null; then
        pass $c
    else
        fail $c "other files changed: $(diff "$scratch/want.run" "$scratch/after.run" | grep '^[<>]' | head -5 | tr '\n' ';')"
    fi
    rm -f "$mnt/outside.log"
}

# held and held-del: files another user's process writes to.
case_held() {
    local logs=$mnt/logs-held
    make_file "$logs/held.log" '10 days' 2000
    make_file "$logs/held.old" '100 days' 2000
    cp "$logs/held.log" "$scratch/saved/held.log"
    cp "$logs/held.old" "$scratch/saved/held.old"
    if ! hold "$logs/held.log" || ! hold "$logs/held.old"; then
        release
        fail held "no writer could open the held files: $(tail -2 "$scratch/holders.err" | tr '\n' ' ')"
        fail held-del "no writer could open the held files"
        return
    fi
    [[ $holder_user == root ]] && echo "$volume: the held files' writer is root (this volume has no owners another user may write as)"
    rotate "$logs"
    release

    local c name
    for name in held.log held.old; do
        [[ $name == held.log ]] && c=held || c=held-del
        if [[ -f $logs/$name ]] && { cat "$scratch/saved/$name"; echo later; } | cmp -s - "$(truth "$logs/$name")"; then
            pass $c
        elif [[ -f $logs/$name ]]; then
            fail $c "$name at its name but not its bytes and the writer's later line ($(stat -c %s "$(truth "$logs/$name")") bytes, $(($(stat -c %s "$scratch/saved/$name") + 6)) expected)"
        else
            fail $c "$name gone from its name (the writer's later line went with it): $(show_output)"
        fi
        if output_names "$logs/$name" 'open for writing|cannot tell|held'; then
            pass $c
        else
            fail $c "the run does not report $name as held: $(show_output)"
        fi
    done
    if output_names "$logs/held.old" '^ *Deleted'; then fail held-del "reported as deleted"; fi
    local left
    left=$(names "$logs" | grep -vxE 'held\.log|held\.old' | tr '\n' ' ')
    if [[ -z $left ]]; then pass held; else fail held "left beside the held files: $left"; fi
}

# full: the copy cannot be written.
case_full() {
    local c=full logs=$mnt/logs-full
    mkdir -p "$logs"
    head -c 4194304 /dev/urandom >"$logs/big.log"
    touch -d '10 days ago' "$logs/big.log"
    local before
    before=$(listing_with_sums "$logs")
    fill_volume
    rotate "$logs"
    local status=$?
    local after
    after=$(listing_with_sums "$logs")
    unfill_volume
    if ((status == 1)); then pass $c; else fail $c "exit status $status on a full volume"; fi
    if output_names "$logs/big.log" 'Error|failed'; then pass $c; else fail $c "the failed copy does not name big.log: $(show_output)"; fi
    if [[ $before == "$after" ]]; then
        pass $c
    else
        local name extra=() unnamed=()
        while read -r name; do
            [[ $name == big.log ]] && continue
            extra+=("$name")
            grep -qF -- "$name" "$out" || unnamed+=("$name")
        done < <(names "$logs")
        if grep -q "^f ./big.log " <<<"$after" && [[ $(grep "^f ./big.log " <<<"$before") == $(grep "^f ./big.log " <<<"$after") ]]; then
            pass $c
        else
            fail $c "big.log not byte-identical after the failed copy"
        fi
        if ((${#unnamed[@]} == 0)); then
            pass $c
        else
            fail $c "left and not named in the output: ${unnamed[*]}"
        fi
    fi
}

# name: a name of 250 bytes (82 three-byte characters and ".log"), 86
# UTF-16 units where the volume counts those.
case_name() {
    local c=name logs=$mnt/logs-name stem=""
    local i
    for ((i = 0; i < 82; i++)); do stem+="€"; done
    local name=$stem.log
    mkdir -p "$logs"
    if ! head -c 5000 /dev/urandom | base64 >"$logs/$name" 2>"$scratch/name.err"; then
        fail $c "the volume refused the name itself: $(cat "$scratch/name.err")"
        return
    fi
    touch -d '10 days ago' "$logs/$name"
    cp -- "$logs/$name" "$scratch/saved/long"
    local t
    t=$(time_ns "$logs/$name")
    rotate "$logs"
    local status=$?
    if ((status == 0)); then pass $c; else fail $c "exit status $status: $(show_output)"; fi
    if [[ -f $logs/$name.$ext ]] && decode "$logs/$name.$ext" | cmp -s - "$scratch/saved/long"; then
        pass $c
        within_tolerance "$(time_ns "$logs/$name.$ext")" "$t" && pass $c || fail $c "the copy's time is not its source's"
    else
        fail $c "no copy decoding to the source's bytes"
    fi
    local left
    left=$(names "$logs" | grep -vxF "$name.$ext" | tr '\n' ' ')
    if [[ -z $left ]]; then pass $c; else fail $c "left in the folder: $left"; fi
}

setup_volume "$volume" || exit 1
echo "$volume: mounted at $mnt ($(findmnt -n -o FSTYPE --target "$mnt")), method $method, time tolerance ${tolerance_ns} ns"

case_run
case_held
case_name
case_full

echo "$volume summary:"
for c in run held held-del full name; do
    echo "  $volume $c: ${verdict[$c]:-not run}"
done
echo "$passed passed, $failed failed"
((failed == 0))
