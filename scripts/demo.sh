#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets everything up, builds the program alone (not the tests, which
# scripts/test.sh builds), makes a fresh sample logs directory and runs the
# tool on it. The sample and the tool's own log live under build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tez-log-rotation
demo=$PWD/build/demo
rm -rf "$demo"
scripts/make-sample-logs.sh "$demo/logs"
echo
set -x
build/tez-log-rotation -V --LogsDir="$demo/logs" --LogFilePath="$demo/state/tez-log-rotation.log" \
  --CompressAfterDays=2 --DeleteAfterDays=365 "$@"
