#!/usr/bin/env bash
# End-to-end run of the sample under a virtual X server at 96 DPI: waits for the window, checks
# where it stands and its window-manager hints, clicks Open and checks that the checksums appear
# and the polled values keep changing, clicks Close and checks that the closed display returns,
# opens a symbols file that is not there and checks the message box, then closes the window as a
# close box does and expects exit status 0.
#
# Usage: e2e_xvfb.sh [--reset-all] [--window-manager openbox|silent] <sample executable>
#                    <send-wm-request executable> <announce-window-manager executable>
#                    [screenshot.png]
# Without --window-manager no window manager runs: the window has no frame and its client area is
# centred. With openbox its frame is centred to within a pixel, and openbox must keep it at its
# size, unmaximised and off the task bar. With "silent" a window manager is announced that never
# answers, so the window gives up asking for its frame and centres its client area.
# With a screenshot argument, the window with a resource open is saved there. With --reset-all it
# also clicks Reset All, checks that the known values appear, and keeps polling until the array
# range mode has changed (at most about 20 seconds), clicking Reset All again in the other mode.
# Exits 77 (skipped) when Xvfb, xdotool, xprop, xwininfo, ImageMagick or the window manager is
# missing.
set -uo pipefail
# shellcheck source=../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"

reset_all=0
window_manager=none
while [ $# -gt 0 ]; do
    case "$1" in
        --reset-all) reset_all=1 ;;
        --window-manager)
            window_manager=$2
            shift
            ;;
        *) break ;;
    esac
    shift
done
sample=$1
send_wm_request=$2
announce_window_manager=$3
screenshot_out=${4:-}
title="Zolv Access Library Sample"
screen_width=1280
screen_height=1024

tools=(Xvfb xdotool xprop xwininfo import compare convert)
[ "$window_manager" = openbox ] && tools+=(openbox)
require_tools "${tools[@]}"

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && sed 's/^/  sample: /' "$work/app.log"
    [ -f "$work/wm.log" ] && sed 's/^/  window manager: /' "$work/wm.log"
    exit 1
}

start_xvfb "${screen_width}x${screen_height}"

case "$window_manager" in
    openbox)
        # Its own settings only; it runs the start-up command once it handles requests.
        XDG_CONFIG_HOME="$work/wm-config" openbox --sm-disable \
            --startup "touch $work/wm-ready" >"$work/wm.log" 2>&1 &
        wm_pid=$!
        ;;
    silent)
        "$announce_window_manager" >"$work/wm-ready" 2>"$work/wm.log" &
        wm_pid=$!
        ;;
    none) ;;
    *) fail "unknown window manager $window_manager" ;;
esac
# Each says when it is ready: openbox creates the file, the silent one writes "ready" to it.
ready() { [ "$window_manager" = openbox ] && [ -e "$work/wm-ready" ] || grep -qs ready "$work/wm-ready"; }
if [ -n "$wm_pid" ]; then
    wait_for 100 ready || fail "the window manager did not start"
fi

# Isolated from the user's settings and locale, so the window looks the same everywhere.
env -u QT_QPA_PLATFORM LC_ALL=C XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
    "$sample" >"$work/app.log" 2>&1 &
app_pid=$!

# The mapped window with exactly the caption (the toolkit's unmapped helper windows aside).
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no window named \"$title\" appeared"

# The client area's place on the screen, its size, and the frame around it (none without a
# window manager).
geometry() {
    local info
    info=$(xwininfo -id "$window")
    X=$(sed -n 's/^ *Absolute upper-left X: *\(-\?[0-9]*\)$/\1/p' <<<"$info")
    Y=$(sed -n 's/^ *Absolute upper-left Y: *\(-\?[0-9]*\)$/\1/p' <<<"$info")
    WIDTH=$(sed -n 's/^ *Width: *\([0-9]*\)$/\1/p' <<<"$info")
    HEIGHT=$(sed -n 's/^ *Height: *\([0-9]*\)$/\1/p' <<<"$info")
    local extents
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
    IFS=, read -r FRAME_LEFT FRAME_RIGHT FRAME_TOP FRAME_BOTTOM <<<"${extents:-0,0,0,0}"
}
geometry
frame_x=$((X - FRAME_LEFT))
frame_y=$((Y - FRAME_TOP))
frame_width=$((WIDTH + FRAME_LEFT + FRAME_RIGHT))
frame_height=$((HEIGHT + FRAME_TOP + FRAME_BOTTOM))
echo "window $window: client area at $X,$Y size ${WIDTH}x$HEIGHT;" \
    "frame at $frame_x,$frame_y size ${frame_width}x$frame_height on $DISPLAY ($window_manager)"

# Fixed client size 5655 x 7485 twips.
[ "$WIDTH" = 377 ] && [ "$HEIGHT" = 499 ] || fail "window size ${WIDTH}x$HEIGHT, not 377x499"
# The title is the caption alone, with nothing of the application's name added.
names=$(xprop -id "$window" WM_NAME _NET_WM_NAME)
grep -qx "WM_NAME(STRING) = \"$title\"" <<<"$names" || fail "title is not the caption: $names"
grep -qx "_NET_WM_NAME(UTF8_STRING) = \"$title\"" <<<"$names" ||
    fail "title is not the caption: $names"

# The frame centred on the screen: twice its left edge is the screen width less its width, to
# within a pixel each way (the half pixel of an odd difference is rounded).
centred_within_a_pixel() {  # edge, size, screen size
    local twice=$((2 * $1)) room=$(($3 - $2))
    ((twice - room <= 2 && room - twice <= 2))
}
awk -v l=$((2 * frame_x - (screen_width - frame_width))) \
    -v t=$((2 * frame_y - (screen_height - frame_height))) \
    'BEGIN { printf "frame off centre by %+.1f px across, %+.1f px down\n", l / 2, t / 2 }'
case "$window_manager" in
    openbox)
        ((FRAME_TOP > 0)) || fail "openbox put no frame around the window"
        centred_within_a_pixel "$frame_x" "$frame_width" "$screen_width" &&
            centred_within_a_pixel "$frame_y" "$frame_height" "$screen_height" ||
            fail "frame at $frame_x,$frame_y size ${frame_width}x$frame_height is not centred"
        ;;
    *)
        # No frame: the client area stands exactly centred on the 1280 x 1024 screen.
        ((FRAME_LEFT + FRAME_RIGHT + FRAME_TOP + FRAME_BOTTOM == 0)) ||
            fail "a frame without a window manager"
        [ "$X" = 452 ] && [ "$Y" = 263 ] || fail "window at $X,$Y, not centred at 452,263"
        ;;
esac

hints=$(xprop -id "$window" WM_NORMAL_HINTS _NET_WM_STATE _MOTIF_WM_HINTS)
grep -q 'minimum size: 377 by 499' <<<"$hints" || fail "no fixed minimum size: $hints"
grep -q 'maximum size: 377 by 499' <<<"$hints" || fail "no fixed maximum size: $hints"
grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$hints" || fail "not kept off the task bar: $hints"
# Motif decorations (third field): no minimise (0x20) or maximise (0x40) box.
decorations=$(sed -n 's/^_MOTIF_WM_HINTS.*= *[^,]*, *[^,]*, *\([^,]*\),.*/\1/p' <<<"$hints")
[ -n "$decorations" ] || fail "no Motif hints: $hints"
((decorations & 0x60)) && fail "minimise or maximise box requested: $hints"

if [ "$window_manager" = openbox ]; then
    # What the window manager offers the user for the window, and what it does when asked.
    actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
    grep -q '_NET_WM_ACTION_CLOSE' <<<"$actions" || fail "no close action: $actions"
    grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE_HORZ|MAXIMIZE_VERT)\b' <<<"$actions" &&
        fail "resizing or maximising is offered: $actions"
    xdotool windowsize "$window" 600 700
    "$send_wm_request" maximize "$window" || fail "could not send the maximise request"
    sleep 0.5
    geometry
    [ "$WIDTH" = 377 ] && [ "$HEIGHT" = 499 ] || fail "resized to ${WIDTH}x$HEIGHT"
    state=$(xprop -id "$window" _NET_WM_STATE)
    grep -q 'MAXIMIZED' <<<"$state" && fail "maximised: $state"
    grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$state" || fail "on the task bar: $state"
    echo "kept at 377x499, unmaximised and off the task bar"
fi

# Whether a region of two screenshots of the window differs.
differs() {  # region (WxH+X+Y in the window), shot a, shot b
    convert "$work/$2.png" -crop "$1" +repage "$work/a.png"
    convert "$work/$3.png" -crop "$1" +repage "$work/b.png"
    [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)" != 0 ]
}
checksums=70x136+290+128  # the eight checksum values
seconds=60x15+99+282      # SecondsValue
mean_time=120x15+240+473  # MeanTimeValue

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
# Everything below the buttons; above, the focus (and under a window manager the text cursor)
# moves between the shots.
values="${WIDTH}x$((HEIGHT - 122))+0+122"
closed_again() { shot reclosed && ! differs "$values" closed reclosed; }
wait_for 50 closed_again || fail "the closed display did not return after Close"

# A symbols file that is not there: Open shows the library's error in a message box titled with
# the program's name, and OK dismisses it.
click 228 49  # SymbolsFileValue's centre
xdotool key ctrl+a
xdotool type --delay 5 "missing.sym"
click 55 90
other_window() {
    message_box=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | grep -vx "$window" |
        head -n 1)
    [ -n "$message_box" ]
}
wait_for 50 other_window || fail "no message box titled \"$title\" after opening a missing file"
box_names=$(xprop -id "$message_box" _NET_WM_NAME WM_TRANSIENT_FOR)
echo "message box $message_box: $(tr '\n' ' ' <<<"$box_names")"
grep -qx "_NET_WM_NAME(UTF8_STRING) = \"$title\"" <<<"$box_names" ||
    fail "message box title: $box_names"
# It belongs to the window.
grep -q "WM_TRANSIENT_FOR(WINDOW): window id # $(printf '0x%x' "$window")\$" <<<"$box_names" ||
    fail "the message box is not the window's: $box_names"
xdotool windowfocus --sync "$message_box" 2>/dev/null
xdotool key Return
box_gone() { ! xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | grep -qvx "$window"; }
wait_for 50 box_gone || fail "the message box stayed after OK"

"$send_wm_request" close "$window" || fail "could not send the close request"
wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the sample did not end after close"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "the sample ended with status $status"
echo "PASS"
