#!/usr/bin/env bash
# Installs what is missing, builds the sample and starts it on the built-in simulated target.
# Pass --xvfb to run it inside a virtual X server when there is no display. Pass --simulator to
# start the target simulator zolv-target-sim on 127.0.0.1:1502 beside it (open the resource
# {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35} in the window); it ends with the window.
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=0
use_simulator=0
for arg in "$@"; do
    case "$arg" in
        --xvfb) use_xvfb=1 ;;
        --simulator) use_simulator=1 ;;
        *) echo "usage: scripts/run.sh [--xvfb] [--simulator]" >&2; exit 2 ;;
    esac
done

if [ $use_xvfb -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
There is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it inside a virtual X server instead:
    scripts/run.sh --xvfb
or start it from a desktop session.
MSG
    exit 1
fi

scripts/install-deps.sh
if [ $use_xvfb -eq 0 ] && [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
    ! xdpyinfo >/dev/null 2>&1; then
    echo "The X display '$DISPLAY' cannot be reached. Run it inside a virtual X server instead:" >&2
    echo "    scripts/run.sh --xvfb" >&2
    exit 1
fi
cmake --preset default >/dev/null
cmake --build --preset default --target zolv-access-sample zolv-target-sim

if [ $use_simulator -eq 1 ]; then
    build/default/bin/zolv-target-sim --port 1502 --control none &
    simulator_pid=$!
    trap 'kill "$simulator_pid" 2>/dev/null' EXIT
    echo "Open the resource {7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35} to reach the simulator."
    if [ $use_xvfb -eq 1 ]; then
        xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" build/default/bin/zolv-access-sample
    else
        build/default/bin/zolv-access-sample
    fi
    exit
fi

if [ $use_xvfb -eq 1 ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" build/default/bin/zolv-access-sample
fi
exec build/default/bin/zolv-access-sample
