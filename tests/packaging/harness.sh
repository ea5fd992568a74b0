# SPDX-License-Identifier: Apache-2.0
# What the packaging tests share; sourced, not run. `needs TOOL...` skips the
# test (status 77) when a tool is missing; $work is a temporary folder removed
# at exit; pass and fail count the checks, and `finish` prints the counts and
# gives the status.
needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
  done
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# `in_scratch_root UPPER COMMAND...` runs COMMAND chrooted in a copy-on-write
# view of this machine's root file system, in a mount namespace of its own:
# whatever it changes lands in the folder UPPER (an overlay's upper layer, a
# deletion as a whiteout) and the real system stays as it was. /dev is the
# machine's, /proc a new one, /run and /tmp empty. Status 77, before COMMAND
# runs, when this machine cannot make one (not root, no mount namespaces, no
# overlay file system).
in_scratch_root() {
  local upper=$1
  shift
  command -v unshare >/dev/null && command -v chroot >/dev/null && unshare --mount true 2>/dev/null ||
    return 77
  mkdir -p "$upper" "$upper.work" "$upper.root"
  unshare --mount --propagation private bash -c '
    upper=$1 work=$2 root=$3
    shift 3
    mount -t overlay tez-scratch -o "lowerdir=/,upperdir=$upper,workdir=$work" "$root" 2>/dev/null || exit 77
    { mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
      mount -t tmpfs tmpfs "$root/run" && mount -t tmpfs tmpfs "$root/tmp"; } || exit 77
    exec chroot "$root" "$@"' scratch-root "$upper" "$upper.work" "$upper.root" "$@"
}
