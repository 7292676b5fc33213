#!/usr/bin/env bash
# The window program's command line, where no window may come up: --help and --version answer on
# standard output and exit 0 before the toolkit looks for a display (with none, and with one that
# cannot be reached); without a display it says in one line on standard error that it needs a
# desktop session and how to run it under Xvfb, and exits 1; with a display that cannot be reached
# it exits 1 with that advice, not Qt's.
# Usage: command_line_test.sh <zolv-access-sample> <version>
set -uo pipefail

sample=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs the sample with a display setting ("none": no display at all; "unreachable": a display
# name that cannot be connected to, and no name to resolve), then checks its status, its
# standard output's first line and how many lines it wrote to standard error.
check() {  # display, expected status, expected first line of stdout (a pattern), stderr lines,
    # arguments...
    local display=$1 status=$2 first=$3 errors=$4
    shift 4
    local run=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    [ "$display" = unreachable ] && run+=(DISPLAY=not-a-display)
    local got=0
    timeout 20 "${run[@]}" "$sample" "$@" >"$work/out" 2>"$work/err" || got=$?
    local what="$display display, arguments '$*'"
    local problem=""
    [ "$got" = "$status" ] || problem="status $got, not $status"
    if [ -z "$problem" ] && [ -n "$first" ] && ! head -n 1 "$work/out" | grep -qE "$first"; then
        problem="standard output does not begin with /$first/"
    fi
    if [ -z "$problem" ] && [ -z "$first" ] && [ -s "$work/out" ]; then
        problem="something on standard output"
    fi
    if [ -z "$problem" ] && [ "$errors" != any ] && [ "$(wc -l <"$work/err")" != "$errors" ]; then
        problem="$(wc -l <"$work/err") lines on standard error, not $errors"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL ($what): $problem"
        sed 's/^/  stdout: /' "$work/out"
        sed 's/^/  stderr: /' "$work/err"
        failed=1
    else
        echo "ok ($what)"
    fi
}
usage='^Usage: zolv-access-sample '
version_line="^zolv-access-sample ${version//./\\.}\$"
for display in none unreachable; do
    check "$display" 0 "$usage" 0 --help
    check "$display" 0 "$usage" 0 -style fusion --help
    check "$display" 0 "$version_line" 0 --version
done
# The help gives the command that runs the window without a desktop.
env -u DISPLAY -u WAYLAND_DISPLAY "$sample" --help |
    grep -qF "xvfb-run -a -s '-screen 0 1280x1024x24' zolv-access-sample" || {
    echo "FAIL: --help does not say how to run under Xvfb"
    failed=1
}

# No display: one line of advice, nothing else, before the toolkit starts.
check none 1 "" 1
grep -q 'desktop session' "$work/err" && grep -q 'xvfb-run' "$work/err" || {
    echo "FAIL: the line without a display names no desktop session and no xvfb-run"
    failed=1
}
# A display that cannot be reached: the toolkit's own warnings, then the same advice, not Qt's.
check unreachable 1 "" any
tail -n 1 "$work/err" | grep -q 'desktop session.*xvfb-run' || {
    echo "FAIL: with an unreachable display the last line is not the advice"
    failed=1
}
grep -q 'Reinstalling' "$work/err" && {
    echo "FAIL: Qt's advice to reinstall is shown"
    failed=1
}
[ $failed = 0 ] && echo PASS
exit $failed
