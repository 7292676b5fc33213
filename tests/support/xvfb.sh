# shellcheck shell=bash disable=SC2154  # `work` and `fail` come from the sourcing script
# Shell helpers of the runs under a virtual X server (the window's end-to-end runs and the
# benchmarks'), sourced by each. The script sets `work` (a fresh folder) and defines `fail MESSAGE`
# before it calls them.

# Exits 77 (skipped) unless every tool named is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# Tries the command after $1 up to $1 times, a tenth of a second apart, until it succeeds; the
# bound is a count of tries, so a slow try (a screenshot on a loaded machine) only lengthens it.
# The command may wait for something itself.
wait_for() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A virtual X server at 96 DPI with a screen of $1 pixels (WIDTHxHEIGHT), which picks a free
# display itself; sets xvfb_pid (the script stops it by that id) and exports DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${1}x24" -dpi 96 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    # shellcheck disable=SC2034  # read by the sourcing script
    xvfb_pid=$!
    wait_for 100 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
    DISPLAY=":$(tr -dc '0-9' <"$work/display")"
    export DISPLAY
}

# A screenshot of the window whose client area is at X, Y with WIDTH and HEIGHT, as $work/$1.png.
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/$1.png"; }

# A click at a point of that client area.
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
