#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What rules by path cost the plan: a test-mode run (the plan of every file
# made and listed, nothing touched) over 1,000,000 files of 64 bytes in
# 10,000 folders, all due for compression, with a configuration of 50
# rules of a central log server (host folders, services one folder down,
# extensions, a few free globs) and with the same configuration without
# them. Three runs of each, taken in turn; prints each median, the ratio
# (goal: at most 1.2) and /proc/loadavg before and after, since the
# machine may be busy with other work.
#   bench/rules_bench.sh [FILES] [DIRS]      TEZ_BIN=path to time another build
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
dirs=${2:-10000}
source bench/lib.sh
bin=${TEZ_BIN:-$bin}

python3 bench/gen_tree.py "$work/tree" --files "$files" --dirs "$dirs" --age-days 5 >/dev/null
sync

# The two configurations: one file each, the rules written as a central log
# server's administrator would.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
base = {"LogsDir": f"{work}/tree", "CompressAfterDays": 2, "DeleteAfterDays": 365}
rules = []
for n in range(0, 10000, 500):                                   # 20 hosts of their own
    rules.append({"Match": f"d{n:04d}/**", "DeleteAfterDays": 90})
for service in ["firewall", "nginx", "postgresql", "kernel", "audit", "cron", "mail", "auth", "sshd", "docker"]:
    rules.append({"Match": f"*/{service}/**", "DeleteAfterDays": 400, "CompressMethod": "zstd"})
for ext in ["debug", "trace", "journal", "json", "err", "out", "gc", "access", "slow", "xml"]:
    rules.append({"Match": f"**/*.{ext}", "DeleteAfterDays": 7})
rules += [{"Match": "**/archive/**", "DeleteAfterDays": 3650},
          {"Match": "**/core.*", "DeleteAfterDays": 3},
          {"Match": "**/*-debug-*", "DeleteAfterDays": 7},
          {"Match": ["db?/**", "db??/**"], "CompressMethod": "zstd"},
          {"Match": "d09[0-9][0-9]/**", "CompressAfterDays": 3}]
for n in range(5):                                               # single files of a few hosts
    rules.append({"Match": f"d{n * 37:04d}/f00[0-4]*.log", "DeleteAfterDays": 30})
assert len(rules) == 50
json.dump(base, open(f"{work}/plain.json", "w"), indent=2)
json.dump(dict(base, Rules=rules), open(f"{work}/rules.json", "w"), indent=2)
# A rule with a key no rule has: a build that reads rules refuses it.
json.dump(dict(base, Rules=[{"Match": "x/**", "NoSuchKey": 1}]), open(f"{work}/probe.json", "w"))
PY
if "$bin" -t --config="$work/probe.json" >/dev/null 2>&1; then
  echo "$bin does not read Rules from its configuration file: nothing to measure" >&2
  exit 1
fi

run() { "$bin" -t --config="$1" >/dev/null 2>&1; }
echo "$files files in $dirs folders, $bin"
echo "load before: $(cat /proc/loadavg)"
plain=()
ruled=()
for _ in 1 2 3; do
  plain+=("$(timed run "$work/plain.json")")
  ruled+=("$(timed run "$work/rules.json")")
done
echo "load after:  $(cat /proc/loadavg)"
plain_median=$(printf '%s\n' "${plain[@]}" | median)
ruled_median=$(printf '%s\n' "${ruled[@]}" | median)
echo "without rules: ${plain[*]} s (median $plain_median s)"
echo "with 50 rules: ${ruled[*]} s (median $ruled_median s)"
awk -v a="$ruled_median" -v b="$plain_median" 'BEGIN { printf "ratio: %.3f (goal: at most 1.2)\n", a / b }'
