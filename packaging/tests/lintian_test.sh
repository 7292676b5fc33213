#!/usr/bin/env bash
# Lintian finds no error in the package. Every tag it reports is printed, so the warnings that
# remain can be read in the test's output.
# Usage: lintian_test.sh <package.deb>
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
need_package "$deb"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"

lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/tags" 2>&1
status=$?
cat "$work/tags"
grep -q '^E: ' "$work/tags" && fail "lintian reports errors"
[ $status -eq 0 ] || fail "lintian ended with status $status"
echo "PASS: no lintian errors"
