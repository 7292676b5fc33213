#!/usr/bin/env bash
# Installs what is missing, builds the sample and starts it on the built-in simulated target.
# Pass --xvfb to run it inside a virtual X server when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=0
[ "${1:-}" = "--xvfb" ] && use_xvfb=1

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
cmake --build --preset default --target zolv-access-sample

if [ $use_xvfb -eq 1 ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" build/default/bin/zolv-access-sample
fi
exec build/default/bin/zolv-access-sample
