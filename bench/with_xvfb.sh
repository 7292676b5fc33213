#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, which picks a free display itself, and stops
# that server afterwards; the command's exit status is this script's.
# Usage: bench/with_xvfb.sh COMMAND [ARGUMENT...]
# Exits 77 (skipped) when Xvfb is not installed.
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
    echo "SKIP: Xvfb is not installed"
    exit 77
fi

work=$(mktemp -d)
xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
    grep -q '[0-9]' "$work/display" && break
    sleep 0.1
done
if ! grep -q '[0-9]' "$work/display"; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

status=0
env -u QT_QPA_PLATFORM DISPLAY=":$(tr -dc '0-9' <"$work/display")" XDG_RUNTIME_DIR="$work" "$@" ||
    status=$?
exit "$status"
