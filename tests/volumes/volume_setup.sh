# SPDX-License-Identifier: Apache-2.0
# Builds one volume for real_volumes_test.sh; sourced, not run. Needs
# $scratch and `skip`. setup_volume NAME sets:
#   mnt           the mounted volume's top folder
#   method, ext   the compression method used there and its suffix
#   tolerance_ns  the volume's time granularity, in nanoseconds
#   owners        yes when files there have owners another user may be
#   lower         (overlay) the lower layer's folder, filled by the test's
#                 make_lower_files before the mount
#   fill_root     (sshfs) where to fill the volume from, the server's side
# Each step that makes something pushes its undoing; undo_all runs them in
# reverse order (the EXIT trap), daemons stopped by their process id.

undo_steps=()
undo_push() { undo_steps+=("$1"); }
undo_all() {
    local i
    release 2>/dev/null
    for ((i = ${#undo_steps[@]} - 1; i >= 0; i--)); do
        eval "${undo_steps[i]}" || echo "$volume: clean-up step failed: ${undo_steps[i]}"
    done
    undo_steps=()
    if [[ -n ${scratch:-} && -d $scratch ]]; then
        # Never descend into a volume that is still mounted.
        if grep -qF " $scratch/" /proc/self/mounts; then
            echo "$volume: $scratch still has mounts; left in place"
        else
            rm -rf --one-file-system -- "$scratch"
        fi
    fi
}

# unmount DIR [PID]: unmount DIR (lazily if a process still holds it), then
# wait for its FUSE daemon PID to end, ending it if it does not.
unmount() {
    local dir=$1 pid=${2:-} i
    if mountpoint -q "$dir"; then
        umount "$dir" 2>/dev/null || { sleep 0.5; umount "$dir" 2>/dev/null; } || umount -l "$dir"
    fi
    [[ -z $pid ]] && return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
        sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

needs_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
}
needs_kernel_fs() {
    grep -qw "$1" /proc/filesystems || skip "the kernel has no $1 file system"
}
needs_loop() {
    [[ -e /dev/loop-control ]] || skip "no /dev/loop-control"
    needs_tools losetup
}
needs_fuse() {
    [[ -e /dev/fuse ]] || skip "no /dev/fuse"
    needs_kernel_fs fuse
}

# image SIZE: a sparse image file in the scratch folder.
image() {
    img=$scratch/volume.img
    truncate -s "$1" "$img"
}

# attach: the image on a loop device of its own, detached at the end.
attach() {
    loop=$(losetup --find --show -- "$img") || { echo "$volume: losetup failed"; return 1; }
    undo_push "losetup -d $loop"
}

make_mount_point() {
    mnt=$scratch/mnt
    mkdir -p "$mnt"
}

# mount_kernel TYPE SOURCE [OPTIONS]
mount_kernel() {
    make_mount_point
    mount -t "$1" ${3:+-o "$3"} "$2" "$mnt" || { echo "$volume: mount -t $1 failed"; return 1; }
    undo_push "unmount '$mnt'"
}

# mount_fuse COMMAND...: a FUSE daemon started in the foreground (so its
# process id is known) that mounts at $mnt.
mount_fuse() {
    make_mount_point
    "$@" >"$scratch/fuse.log" 2>&1 &
    local pid=$! i
    undo_push "unmount '$mnt' $pid"
    for ((i = 0; i < 100; i++)); do
        mountpoint -q "$mnt" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$volume: the FUSE daemon did not mount: $(tail -5 "$scratch/fuse.log")"
    return 1
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# An sshd of this test's own on a loopback port, with a host key and an
# authorized key made here; sshfs mounts a folder on a tmpfs it serves.
setup_sshfs() {
    needs_tools sshfs ssh ssh-keygen
    [[ -x /usr/sbin/sshd ]] || skip "sshd is not installed"
    needs_fuse
    local keys=$scratch/ssh port i pid
    mkdir -m 700 "$keys"
    ssh-keygen -q -t ed25519 -N '' -f "$keys/host_key" || return 1
    ssh-keygen -q -t ed25519 -N '' -f "$keys/client_key" || return 1
    cp "$keys/client_key.pub" "$keys/authorized_keys"
    # sshd refuses to start without its privilege separation folder.
    [[ -d /run/sshd ]] || mkdir -p -m 755 /run/sshd
    fill_root=$scratch/served
    mkdir "$fill_root"
    mount -t tmpfs -o size=32m,mode=755 tmpfs "$fill_root" || return 1
    undo_push "unmount '$fill_root'"
    for ((i = 0; i < 5; i++)); do
        port=$(free_port)
        cat >"$keys/sshd_config" <<EOF
Port $port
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
        /usr/sbin/sshd -D -e -f "$keys/sshd_config" 2>"$scratch/sshd.log" &
        pid=$!
        local j
        for ((j = 0; j < 50; j++)); do
            grep -q "Server listening" "$scratch/sshd.log" && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "Server listening" "$scratch/sshd.log"; then
            undo_push "kill -TERM $pid; wait $pid 2>/dev/null"
            break
        fi
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=
    done
    [[ -n $pid ]] || { echo "$volume: sshd did not start: $(tail -3 "$scratch/sshd.log")"; return 1; }
    mount_fuse sshfs -f -F /dev/null -o "port=$port,IdentityFile=$keys/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,allow_other" \
        "root@127.0.0.1:$fill_root" "$mnt"
}

setup_volume() {
    mnt=$scratch/mnt
    method=gzip
    tolerance_ns=0
    owners=yes
    lower=
    fill_root=
    case $1 in
    ext4 | ext4-nojournal | ext2)
        needs_tools mkfs.ext4
        needs_loop
        local fs=ext4 options=()
        [[ $1 == ext4-nojournal ]] && options=(-O ^has_journal) && method=zstd
        [[ $1 == ext2 ]] && fs=ext2 && method=lz4
        needs_kernel_fs "$fs"
        image 64M
        mkfs -t "$fs" -q -F -m 0 "${options[@]}" "$img" >/dev/null || return 1
        attach && mount_kernel "$fs" "$loop"
        ;;
    xfs)
        needs_tools mkfs.xfs
        needs_loop
        needs_kernel_fs xfs
        method=zstd
        image 320M  # the smallest xfs mkfs.xfs makes
        mkfs.xfs -q -f "$img" || return 1
        attach && mount_kernel xfs "$loop"
        ;;
    btrfs)
        needs_tools mkfs.btrfs
        needs_loop
        needs_kernel_fs btrfs
        method=lz4
        image 128M
        mkfs.btrfs -q -f --mixed "$img" >/dev/null || return 1
        attach && mount_kernel btrfs "$loop"
        ;;
    tmpfs)
        needs_kernel_fs tmpfs
        mount_kernel tmpfs tmpfs size=32m,mode=755
        ;;
    overlay)
        needs_kernel_fs overlay
        needs_kernel_fs tmpfs
        method=zstd
        local layers=$scratch/layers
        mkdir -p "$layers"
        mount -t tmpfs -o size=32m,mode=755 tmpfs "$layers" || return 1
        undo_push "unmount '$layers'"
        mkdir -p "$layers/lower" "$layers/upper" "$layers/work"
        lower=$layers/lower
        # Files put in the lower layer once it is mounted are not seen.
        make_lower_files "$lower"
        # The upper layer is the tmpfs: a full volume is a full upper layer.
        mount_kernel overlay overlay "lowerdir=$lower,upperdir=$layers/upper,workdir=$layers/work"
        ;;
    exfat)
        needs_tools mkfs.exfat mount.exfat-fuse
        needs_loop
        needs_fuse
        owners=no
        tolerance_ns=2000000000  # 2 s: the modification time has no finer part
        image 64M
        mkfs.exfat "$img" >/dev/null || return 1
        attach && mount_fuse mount.exfat-fuse -d -o allow_other "$loop" "$scratch/mnt"
        ;;
    ntfs)
        needs_tools mkfs.ntfs ntfs-3g
        needs_loop
        needs_fuse
        owners=no
        method=zstd
        tolerance_ns=100  # NTFS counts time in 100 ns steps
        image 64M
        mkfs.ntfs -Q -F "$img" >/dev/null 2>&1 || return 1
        attach && mount_fuse ntfs-3g -o no_detach,allow_other "$loop" "$scratch/mnt"
        ;;
    fuse2fs)
        needs_tools mkfs.ext4 fuse2fs
        needs_loop
        needs_fuse
        method=lz4
        image 64M
        mkfs.ext4 -q -F -m 0 "$img" >/dev/null || return 1
        attach && mount_fuse fuse2fs "$loop" "$scratch/mnt" -f -o allow_other
        ;;
    sshfs)
        owners=no
        tolerance_ns=1000000000  # the file transfer protocol sets whole seconds
        setup_sshfs
        ;;
    *)
        echo "unknown volume $1"
        return 1
        ;;
    esac
    local status=$?
    ((status == 0)) || return "$status"
    ext=$(case $method in gzip) echo gz ;; zstd) echo zst ;; lz4) echo lz4 ;; esac)
    chmod 755 "$mnt" 2>/dev/null
    return 0
}
