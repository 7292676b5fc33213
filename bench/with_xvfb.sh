#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, which picks a free display itself, and stops
# that server afterwards; the command's exit status is this script's.
# Usage: bench/with_xvfb.sh COMMAND [ARGUMENT...]
# Exits 77 (skipped) when Xvfb is not installed.
set -euo pipefail
# shellcheck source=../tests/support/xvfb.sh
source "$(dirname "$0")/../tests/support/xvfb.sh"

require_tools Xvfb

work=$(mktemp -d)
xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "$*:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
}

start_xvfb 1280x1024

status=0
env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" "$@" || status=$?
exit "$status"
