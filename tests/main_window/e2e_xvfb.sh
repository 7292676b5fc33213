#!/usr/bin/env bash
# End-to-end run of the sample under a virtual X server at 96 DPI, without a window manager:
# waits for the window, checks its window-manager hints, clicks Open and checks that the
# checksums appear and the polled values keep changing, clicks Close and checks that the closed
# display returns, then closes the window as a close box does and expects exit status 0.
#
# Usage: e2e_xvfb.sh [--reset-all] <sample executable> <send-close-request executable> [screenshot.png]
# With a third argument, the window with a resource open is saved there. With --reset-all it also
# clicks Reset All, checks that the known values appear, and keeps polling until the array range
# mode has changed (at most about 20 seconds), clicking Reset All again in the other mode.
# Exits 77 (skipped) when Xvfb, xdotool, xprop or ImageMagick is missing.
set -uo pipefail

reset_all=0
if [ "${1:-}" = "--reset-all" ]; then
    reset_all=1
    shift
fi
sample=$1
send_close=$2
screenshot_out=${3:-}
title="Zolv Access Library Sample"

for tool in Xvfb xdotool xprop import compare convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && sed 's/^/  sample: /' "$work/app.log"
    exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The virtual X server picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 100 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"

# Isolated from the user's settings and locale, so the window looks the same everywhere.
env -u QT_QPA_PLATFORM LC_ALL=C XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
    "$sample" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 15 xdotool search --sync --name "^${title}\$" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no window named \"$title\" appeared"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT on $DISPLAY"

# Fixed client size 5655 x 7485 twips, centred on the 1280 x 1024 screen (no frame here).
[ "$WIDTH" = 377 ] && [ "$HEIGHT" = 499 ] || fail "window size ${WIDTH}x$HEIGHT, not 377x499"
[ "$X" = 452 ] && [ "$Y" = 263 ] || fail "window at $X,$Y, not centred at 452,263"

hints=$(xprop -id "$window" WM_NORMAL_HINTS _NET_WM_STATE _MOTIF_WM_HINTS)
grep -q 'minimum size: 377 by 499' <<<"$hints" || fail "no fixed minimum size: $hints"
grep -q 'maximum size: 377 by 499' <<<"$hints" || fail "no fixed maximum size: $hints"
grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$hints" || fail "not kept off the task bar: $hints"
# Motif decorations (third field): no minimise (0x20) or maximise (0x40) box.
decorations=$(sed -n 's/^_MOTIF_WM_HINTS.*= *[^,]*, *[^,]*, *\([^,]*\),.*/\1/p' <<<"$hints")
[ -n "$decorations" ] || fail "no Motif hints: $hints"
((decorations & 0x60)) && fail "minimise or maximise box requested: $hints"

# Screenshots of the window, and the number of pixels by which a region of two of them differ.
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/$1.png"; }
differs() {  # region (WxH+X+Y in the window), shot a, shot b
    convert "$work/$2.png" -crop "$1" +repage "$work/a.png"
    convert "$work/$3.png" -crop "$1" +repage "$work/b.png"
    [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)" != 0 ]
}
checksums=70x136+290+128  # the eight checksum values
seconds=60x15+99+282      # SecondsValue
mean_time=120x15+240+473  # MeanTimeValue

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

shot closed
click 55 90  # OpenButton's centre

checksums_shown() { shot open && differs "$checksums" closed open; }
wait_for 100 checksums_shown || fail "no checksums appeared after Open"
mean_time_shown() { shot open && differs "$mean_time" closed open; }
wait_for 100 mean_time_shown || fail "no mean access time appeared after Open"
# Seconds counts up on the simulated target: the shown value changes while it is polled.
cp "$work/open.png" "$work/first.png"
seconds_change() { shot later && differs "$seconds" first later; }
wait_for 50 seconds_change || fail "Seconds did not change while polling"

if [ -n "$screenshot_out" ]; then
    cp "$work/later.png" "$screenshot_out"
fi

if [ $reset_all = 1 ]; then
    pieces=60x127+98+306  # the eight PiecesValue labels
    mode=40x15+320+456    # UsingArrayRangeModeValue
    cp "$work/later.png" "$work/before_reset.png"
    click 320 89  # ResetAllButton's centre
    reset_shown() { shot reset && differs "$pieces" before_reset reset; }
    wait_for 50 reset_shown || fail "the known values did not appear after Reset All"
    # The mode changes every ten seconds or so; wait for the other one, then reset in it too.
    mode_changed() { shot moded && differs "$mode" reset moded; }
    wait_for 230 mode_changed || fail "the array range mode did not change while polling"
    click 320 89
    sleep 0.5
fi

click 143 90  # CloseButton's centre
closed_again() { shot reclosed && ! differs "${WIDTH}x${HEIGHT}+0+0" closed reclosed; }
wait_for 50 closed_again || fail "the closed display did not return after Close"

"$send_close" "$window" || fail "could not send the close request"
wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the sample did not end after close"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "the sample ended with status $status"
echo "PASS"
