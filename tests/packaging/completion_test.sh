#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion of tez-log-rotation: option names in any case and with
# one or two dashes, and the values of settings in the three ways bash can
# hand a "name=value" word to the function.
# Usage: completion_test.sh [path/to/completion-script]
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script=${1:-$here/../../packaging/bash-completion/tez-log-rotation}
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/sub.json"

passed=0
failed=0

# check NAME EXPECTED WORD... : completes the last WORD of the command line
# "tez-log-rotation WORD..." and compares the replies, as a sorted set, with
# EXPECTED (space-separated). An EXPECTED starting with "!" lists words that
# must NOT be offered, one starting with "+" words that must be among them.
check() {
    local name=$1 expected=$2
    shift 2
    COMP_WORDS=(tez-log-rotation "$@")
    COMP_CWORD=$(($# ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tez_log_rotation tez-log-rotation "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local actual
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    actual=${actual% }
    local ok=1 word
    case $expected in
        '!'*)
            for word in ${expected#!}; do
                printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$word" && ok=0
            done
            ;;
        '+'*)
            for word in ${expected#+}; do
                printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$word" || ok=0
            done
            ;;
        *)
            local sorted
            # shellcheck disable=SC2086 # the words of the list, one a line
            sorted=$(printf '%s\n' $expected | sort | tr '\n' ' ')
            [[ ${sorted% } == "$actual" ]] || ok=0
            ;;
    esac
    if ((ok)); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        echo "  words:    $*"
        echo "  expected: $expected"
        echo "  actual:   $actual"
    fi
}

# Option names.
check "long names by prefix" "--LogFilePath= --LogsDir=" --Log
check "long names in any case" "--LogFilePath= --LogsDir=" --lOG
check "compress options" "--CompressAfterDays= --CompressFileTypes= --CompressLevel= --CompressMethod=" --Compress
check "one dash keeps one dash" "-LogFilePath= -LogsDir=" -Log
check "aliases are names too" "--dry-run" --dry
check "one-letter names keep their case" "+-V -ver -version -verbose -vv" -V
check "-V never offers -v" "!-v" -V
check "a lone dash offers short and long names" "+-? -h -v -V -t -a -help -LogsDir=" -
check "three dashes are no option" "" ---Log
check "no option matches" "" --nothing

# Values, "=" a word break (bash's default): "--name" "=" ["value"].
check "methods after =" "gzip lz4 zstd" --CompressMethod =
check "methods by prefix" "zstd" --CompressMethod = z
check "policies after =" "compress_then_delete compress_wins delete_wins skip" --OverlapPolicy =
check "policies, key in any case" "compress_then_delete compress_wins" --overlappolicy = comp
check "RotateCompress takes a boolean" "false true" --RotateCompress =
check "numbers get no proposal" "" --CompressLevel =
check "bare key=value" "skip" OverlapPolicy = s
check "LogsDir offers directories only" "$work/sub" --LogsDir = "$work/su"
check "config offers files" "$work/sub $work/sub.json" --config = "$work/su"

# Values, "=" not a word break: the whole word is replaced.
check "methods in one word" "--CompressMethod=gzip --CompressMethod=lz4 --CompressMethod=zstd" --CompressMethod=
check "policies in one word" "-OverlapPolicy=skip" -OverlapPolicy=sk
check "bare key=value in one word" "overlappolicy=delete_wins" overlappolicy=d

# Values as the next argument.
check "method as next argument" "gzip lz4 zstd" -CompressMethod ""
check "an integer option's value is not an option" "" --WorkerCount ""
check "RotateCompress never takes the next argument" "!true false" --RotateCompress ""

# The administrators' settings.
check "space retention names" "--MinFreePercent= --MinKeepDays=" --Min
check "summary files offer files, in either spelling" "$work/sub $work/sub.json" --report-json = "$work/su"
check "metrics file as the next argument" "$work/sub $work/sub.json" -metrics-file "$work/su"
check "RemoveEmptyDirs takes a boolean, never the next argument" "--RemoveEmptyDirs=true" --RemoveEmptyDirs=t
check "RemoveEmptyDirs as a switch" "!true false" --RemoveEmptyDirs ""

# The function is registered for the program.
if complete -p tez-log-rotation 2>/dev/null | grep -q -- '-F _tez_log_rotation'; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL completion is not registered for tez-log-rotation"
fi

echo "$passed passed, $failed failed"
((failed == 0))
