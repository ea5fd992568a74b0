#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual page renders without a single groff warning (every warning
# class on), the way man(1) formats it for a terminal, and carries its
# sections. Usage: manpage_render_test.sh [path/to/tez-log-rotation.1[.gz]]
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
page=${1:-$here/../../docs/tez-log-rotation.1}
command -v groff >/dev/null || { echo "groff is not installed: skipped"; exit 77; }

source_text() { if [[ $page == *.gz ]]; then gzip -dc -- "$page"; else cat -- "$page"; fi; }

passed=0
failed=0
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

warnings=$(source_text | groff -ww -man -Tutf8 2>&1 >/dev/null)
if [[ -z $warnings ]]; then passed=$((passed + 1)); else fail "groff warns:"; echo "$warnings"; fi

text=$(source_text | groff -man -Tutf8 2>/dev/null | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "OPTION FORMS" "CONFIGURATION FILE" "OVERLAP POLICIES" \
               FILES "EXIT STATUS" ENVIRONMENT SIGNALS SCHEDULING EXAMPLES; do
  if grep -qx -- "$section" <<<"$text"; then passed=$((passed + 1)); else fail "no section $section"; fi
done

# No hyphenation: option names and paths must survive copying from the page.
if grep -q $'\u2010' <<<"$text"; then fail "words are hyphenated across lines"; else passed=$((passed + 1)); fi

echo "$passed passed, $failed failed"
((failed == 0))
