#!/usr/bin/env bash
# Lintian finds no error and no warning in any of the packages. Every tag it reports (the
# informational ones too) is printed, so what remains can be read in the test's output.
# Usage: lintian_test.sh <package.deb>...
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

for deb in "$@"; do
    need_package "$deb"
done
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"

lintian --fail-on error,warning --display-info --tag-display-limit 0 "$@" >"$work/tags" 2>&1
status=$?
cat "$work/tags"
grep -q '^E: ' "$work/tags" && fail "lintian reports errors"
grep -q '^W: ' "$work/tags" && fail "lintian reports warnings"
[ $status -eq 0 ] || fail "lintian ended with status $status"
echo "PASS: no lintian errors or warnings in $# packages"
