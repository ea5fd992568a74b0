#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The JSON run summary, as the real program writes it after a dry run and
# after a run with a failed action, is valid against docs/report.schema.json
# (checked with python3-jsonschema); a document with a wrong field is not.
# Usage: report_schema_test.sh path/to/tez-log-rotation [path/to/report.schema.json]
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=${1:?usage: report_schema_test.sh BINARY [SCHEMA]}
schema=${2:-$here/../../docs/report.schema.json}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pd" "$work/home" "$work/logs/app" "$work/logs/legal-hold"
printf 'old\n' >"$work/logs/app/old.gz"
touch -d '400 days ago' "$work/logs/app/old.gz"
printf 'line\n' >"$work/logs/app/a.log"
touch -d '10 days ago' "$work/logs/app/a.log"
# A copy already stands at a.log's output name: its compression fails.
printf 'taken\n' >"$work/logs/app/a.log.gz"
touch -d '1 hour ago' "$work/logs/app/a.log.gz"
printf 'held\n' >"$work/logs/legal-hold/b.log"
touch -d '10 days ago' "$work/logs/legal-hold/b.log"

passed=0
failed=0
fail() {
    failed=$((failed + 1))
    echo "FAIL $*"
}

run() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" ProgramData="$work/pd" \
        "$binary" --no-color --LogsDir="$work/logs" --ExcludePatterns='legal-hold/**' \
        --MaxTotalSizeMB=1 "$@" >"$work/out" 2>&1
}

# validate NAME FILE EXPECT(valid|invalid)
validate() {
    local name=$1 file=$2 expect=$3 verdict
    verdict=$(python3 - "$schema" "$file" <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
try:
    jsonschema.validate(json.load(open(sys.argv[2])), schema, cls=jsonschema.Draft202012Validator)
    print("valid")
except jsonschema.ValidationError as error:
    print("invalid:", error.message)
PY
)
    if [[ $verdict == "$expect"* ]]; then
        passed=$((passed + 1))
    else
        fail "$name: expected $expect, got $verdict"
    fi
}

run -t --ReportJson="$work/dry.json"
status=$?
[[ $status == 0 ]] || fail "dry run ended with $status: $(cat "$work/out")"
validate "dry run" "$work/dry.json" valid

run --FailureExitCode=7 --report-json="$work/run.json"
status=$?
[[ $status == 7 ]] || fail "a run with a failed compression ended with $status, not 7"
validate "run with a failure" "$work/run.json" valid
python3 - "$work/run.json" <<'PY' || fail "run.json does not hold the failure"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["mode"] == "run", doc["mode"]
assert doc["exitCode"] == 7, doc["exitCode"]
assert doc["counts"]["failed"]["files"] == 1, doc["counts"]
assert doc["failures"][0]["path"].endswith("/app/a.log"), doc["failures"]
assert doc["counts"]["excluded"]["files"] == 1, doc["counts"]
assert doc["settings"]["FailureExitCode"] == {"value": 7, "source": "CLI"}, doc["settings"]["FailureExitCode"]
# The run pauses a second before it scans; whole seconds of start and end
# may each be cut short by up to one.
elapsed = doc["end"]["unixSeconds"] - doc["start"]["unixSeconds"]
assert doc["durationSeconds"] >= 1 and elapsed - 1 <= doc["durationSeconds"] <= elapsed + 1, (doc["durationSeconds"], elapsed)
PY

# The validator is not a rubber stamp: a wrong kind, a missing field and a
# negative duration fail.
python3 - "$work/run.json" "$work/bad-kind.json" "$work/bad-missing.json" "$work/bad-duration.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["exitCode"] = "seven"
json.dump(doc, open(sys.argv[2], "w"))
doc = json.load(open(sys.argv[1]))
del doc["counts"]["deleted"]
json.dump(doc, open(sys.argv[3], "w"))
doc = json.load(open(sys.argv[1]))
doc["durationSeconds"] = -0.5
json.dump(doc, open(sys.argv[4], "w"))
PY
validate "exit code as text" "$work/bad-kind.json" invalid
validate "a count missing" "$work/bad-missing.json" invalid
validate "a negative duration" "$work/bad-duration.json" invalid

echo "$passed passed, $failed failed"
((failed == 0))
