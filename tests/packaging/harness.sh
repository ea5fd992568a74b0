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
