#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Creates a sample logs directory with files of several ages and types:
#   scripts/make-sample-logs.sh DIR
set -euo pipefail
dir=${1:?usage: make-sample-logs.sh DIR}
mkdir -p "$dir/app/2025" "$dir/db" "$dir/web/access" "$dir/empty"

# name  age-in-days  size-in-KiB
while read -r name days kib; do
  path="$dir/$name"
  mkdir -p "$(dirname "$path")"
  : >"$path"
  for ((i = 0; i < kib * 8; i++)); do
    printf '2025-01-01T00:00:%02dZ INFO worker-%d request handled in %d ms\n' $((i % 60)) $((i % 7)) $((i % 900))
  done >>"$path"
  touch -d "-$days days" "$path"
done <<'LIST'
app/today.log 0 4
app/yesterday.log 1 4
app/three-days.log 3 16
app/2025/january.log 40 64
app/2025/ancient.log 400 8
db/slow-queries.csv 10 8
db/export.txt 5 4
db/backup.bak 500 4
web/access/access.out 7 32
web/access/notes.md 90 1
web/access/image.png 90 1
LIST
# An archive a run made long ago: due for deletion.
printf 'archived lines\n' | gzip -c >"$dir/app/2025/december-2024.log.gz"
touch -d '-400 days' "$dir/app/2025/december-2024.log.gz"
# A name with spaces and one with non-ASCII letters.
printf 'one line\n' >"$dir/app/name with spaces.log"
touch -d '-6 days' "$dir/app/name with spaces.log"
printf 'zeile\n' >"$dir/app/größe.log"
touch -d '-6 days' "$dir/app/größe.log"
echo "sample logs in $dir"
