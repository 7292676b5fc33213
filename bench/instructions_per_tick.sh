#!/usr/bin/env bash
# The user-space instructions per tick of the window's polling loop and of its two baselines (the
# timerfd floor and the plain QTimer), counted by callgrind while poll_loop_bench runs: unlike CPU
# time they do not depend on what else the machine is doing, so a change to the window shows in
# them however busy the machine is. Without a display it runs offscreen.
# Usage: bench/instructions_per_tick.sh <poll_loop_bench> [poll_loop_bench arguments...]
# Exits 77 (skipped) when valgrind is not installed.
set -euo pipefail

if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    echo "SKIP: valgrind is not installed"
    exit 77
fi
bench=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$bench" "$@" \
    >"$work/report" 2>"$work/valgrind.log" || {
    cat "$work/valgrind.log" >&2
    exit 1
}
report=$(grep '^{"bench":"poll_loop"' "$work/report")
callgrind_annotate --inclusive=yes "$work/callgrind.out" >"$work/annotated" 2>/dev/null

# The inclusive instruction count of the benchmark's function `name`: MeasureWindow for the
# window's polling, RunTimerFdFloor and RunQTimer for the baselines.
instructions() {
    awk -v name="$1" 'index($0, "PollLoopBench.cpp:(anonymous namespace)::" name "(") &&
                      $0 !~ /=>/ { gsub(",", "", $1); print $1; exit }' "$work/annotated"
}
# The ticks of one kind of run ("window", "timerfd_floor" or "qtimer") over every mode.
ticks() {
    /usr/bin/python3 -c 'import json, sys
kind = sys.argv[2]
modes = json.loads(sys.argv[1])["modes"]
print(sum(m["ticks"] if kind == "window" else m[kind]["ticks"] for m in modes))' "$report" "$1"
}
window=$(instructions "MeasureWindow")
floor=$(instructions "RunTimerFdFloor")
qtimer=$(instructions "RunQTimer")
window_ticks=$(ticks window)
floor_ticks=$(ticks timerfd_floor)
qtimer_ticks=$(ticks qtimer)
dispatcher=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["dispatcher"])' \
    "$report")
awk -v w="$window" -v wt="$window_ticks" -v f="$floor" -v ft="$floor_ticks" -v q="$qtimer" \
    -v qt="$qtimer_ticks" -v d="$dispatcher" 'BEGIN {
    printf "instructions per tick (callgrind, %s): window %.0f, timerfd floor %.0f, plain QTimer %.0f; window/floor %.2f\n", d, w / wt, f / ft, q / qt, (w / wt) / (f / ft)
    printf "{\"bench\":\"instructions_per_tick\",\"dispatcher\":\"%s\",\"window\":%.0f,\"timerfd_floor\":%.0f,\"qtimer\":%.0f,\"window_to_floor\":%.4f}\n", d, w / wt, f / ft, q / qt, (w / wt) / (f / ft)
}'
