#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The metrics file of a real run, read by promtool (Debian's prometheus
# package): its text format and naming pass `promtool check metrics`, every
# sample names the logs directory and the configuration (a folder name with a
# double quote and a backslash in it must still parse), and a dry run with
# the same file leaves the real run's figures alone. The run's duration
# counts its one-second pause and the build_info series names the version
# the program prints.
# Usage: metrics_promtool_test.sh BINARY
set -uo pipefail

binary=${1:?usage: metrics_promtool_test.sh BINARY}
command -v promtool >/dev/null || { echo "promtool is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { failed=1; echo "FAIL $*"; }

logs=$work/'app "blue"\logs'
mkdir -p "$logs" "$work/state"
head -c 5000 /dev/zero >"$logs/old.log"
touch -d '10 days ago' "$logs/old.log"
# The configuration file names the folder; JSON escapes its " and \.
json_logs=${logs//\\/\\\\}
json_logs=${json_logs//\"/\\\"}
printf '{"LogsDir": "%s", "LogFilePath": "%s"}\n' "$json_logs" "$work/state/tez.log" >"$work/myapp.json"
chmod 0644 "$work/myapp.json"
metrics=$work/tez-log-rotation-myapp.prom

run() { env -i PATH=/usr/bin:/bin HOME="$work" NO_COLOR=1 "$binary" --config="$work/myapp.json" \
          --MetricsFile="$metrics" "$@" >"$work/out.txt" 2>&1; }

run || fail "the run ended with $?: $(cat "$work/out.txt")"
if [[ ! -s $metrics ]]; then
  fail "no metrics file"
else
  check=$(promtool check metrics <"$metrics" 2>&1) || fail "promtool check metrics: $check"
  [[ -z $check ]] || fail "promtool reports: $check"
  samples=$(grep -v '^#' "$metrics")
  label='{logs_dir="'${logs//\\/\\\\}'"'
  label=${label//\"blue\"/\\\"blue\\\"}',config="myapp"'
  unlabelled=$(grep -vF -- "$label" <<<"$samples")
  [[ -z $unlabelled ]] || fail "samples without $label: $unlabelled"
  grep -qF "tez_log_rotation_last_run_files$label,outcome=\"compressed\"} 1" <<<"$samples" ||
    fail "the compressed file is not counted: $samples"
  for family in disk_size_bytes disk_used_bytes disk_free_bytes; do
    grep -q "^# TYPE tez_log_rotation_$family gauge$" "$metrics" || fail "no family $family"
  done

  # The duration comes after the pause every run makes before it scans.
  duration=$(sed -n 's/^tez_log_rotation_last_run_duration_seconds{[^}]*} //p' "$metrics")
  [[ $duration =~ ^[0-9]+\.[0-9]{3}$ ]] || fail "the duration is not seconds with three decimals: '$duration'"
  awk -v d="$duration" 'BEGIN { exit !(d >= 1 && d < 120) }' || fail "a duration of $duration s for a run that pauses 1 s"
  version=$(env -i PATH=/usr/bin:/bin HOME="$work" NO_COLOR=1 "$binary" --version 2>&1 |
              sed -n 's/^ *Version: //p')
  [[ -n $version ]] || fail "--version names no version"
  grep -qxF "tez_log_rotation_build_info$label,version=\"$version\"} 1" <<<"$samples" ||
    fail "no build_info with version \"$version\": $samples"

  before=$(cat "$metrics")
  head -c 10 /dev/zero >"$logs/second.log"
  touch -d '10 days ago' "$logs/second.log"
  run -t || fail "the dry run ended with $?: $(cat "$work/out.txt")"
  [[ $(cat "$metrics") == "$before" ]] || fail "a dry run changed the metrics file"
fi

((failed == 0)) && echo "metrics: promtool clean, labelled, untouched by a dry run"
exit $failed
