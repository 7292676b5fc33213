#!/usr/bin/env bash
# Installs whatever Debian packages are missing, builds the release preset (RelWithDebInfo) and
# runs every benchmark, printing its figures:
#   - library_bench: the access library's cost per call (Google Benchmark);
#   - modbus_bench: Modbus requests through the library next to raw libmodbus, against the target
#     simulator, the libmodbus test server and pymodbus;
#   - poll_loop_bench: the window's polling loop in element and range mode next to its timerfd
#     floor and a plain QTimer, offscreen (best timer and QTimer fallback, as a check) and under
#     Xvfb (on the embedded target and on the simulator), and its instructions per tick (with
#     glib's event dispatcher and with Qt's own);
#   - startup_bench: from process start to the window shown and first drawn, next to a
#     one-label Qt window, under Xvfb;
#   - fault_soak: a polling loop through the library while the simulator goes wrong in turn;
#   - poll_record_bench: zolv-access poll with --csv and --report next to a plain poll.
# Usage: scripts/bench.sh [--seconds=S] [--rounds=N] [--runs=N] [--calls=N] [--soak=SECONDS]
#   --seconds  time per run of the polling loop and of each baseline (default 2, at most 9)
#   --rounds   rounds of the polling loop's interleaved runs (default 3)
#   --runs     start-ups of each program (default 10)
#   --calls    Modbus calls per row (default 20000)
#   --soak     length of the fault soak in seconds (default 60; 600 for the ten-minute soak)
# The figures are reports, not pass or fail: a slow or busy machine shows slower figures.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=2
rounds=3
runs=10
calls=20000
soak=60
usage="usage: scripts/bench.sh [--seconds=S] [--rounds=N] [--runs=N] [--calls=N] [--soak=SECONDS]"
for arg in "$@"; do
    case "$arg" in
        --seconds=*) seconds=${arg#--seconds=} ;;
        --rounds=*) rounds=${arg#--rounds=} ;;
        --runs=*) runs=${arg#--runs=} ;;
        --calls=*) calls=${arg#--calls=} ;;
        --soak=*) soak=${arg#--soak=} ;;
        *)
            echo "$usage" >&2
            exit 2
            ;;
    esac
done

scripts/install-deps.sh --tests
build=build/default
cmake --preset default >/dev/null
cmake --build "$build" -j 8 --target library_bench modbus_bench poll_loop_bench fault_soak \
    startup_bench startup_baseline zolv-access-sample zolv-target-sim poll_record_bench

# Each part's heading gives the load average: other work on the machine shows in the figures.
section() {
    echo "=== $1, load average $(cut -d' ' -f1-3 /proc/loadavg) ==="
}
section "$(date), $(nproc) cores, $(uname -sr)"

section "library_bench"
"$build/bin/library_bench"

section "modbus_bench"
"$build/bin/modbus_bench" --calls="$calls"

poll=("$build/bin/poll_loop_bench" --seconds="$seconds" --rounds="$rounds")
section "poll_loop_bench, offscreen, best timer"
QT_QPA_PLATFORM=offscreen "${poll[@]}"
section "poll_loop_bench, offscreen, QTimer fallback"
QT_QPA_PLATFORM=offscreen "${poll[@]}" --timer=qtimer

# A virtual X server of its own for each; the script says SKIP (status 77) without Xvfb.
xvfb=(bench/with_xvfb.sh)
section "poll_loop_bench, Xvfb, best timer, embedded target"
"${xvfb[@]}" "${poll[@]}" || [ $? -eq 77 ]
section "poll_loop_bench, Xvfb, best timer, target simulator"
"${xvfb[@]}" "${poll[@]}" --target=simulator || [ $? -eq 77 ]
section "instructions per tick, Xvfb"
"${xvfb[@]}" bench/instructions_per_tick.sh "$build/bin/poll_loop_bench" --seconds=3 ||
    [ $? -eq 77 ]
# The lever not taken, for comparison: Qt's own event dispatcher instead of glib's.
section "instructions per tick, Xvfb, QT_NO_GLIB=1"
"${xvfb[@]}" env QT_NO_GLIB=1 bench/instructions_per_tick.sh "$build/bin/poll_loop_bench" \
    --seconds=3 || [ $? -eq 77 ]
section "startup_bench, Xvfb"
"${xvfb[@]}" "$build/bin/startup_bench" --runs="$runs" "$build/bin/zolv-access-sample" \
    "$build/bin/startup_baseline" || [ $? -eq 77 ]

section "fault_soak, $soak s"
"$build/bin/fault_soak" --seconds="$soak"

section "poll_record_bench"
"$build/bin/poll_record_bench"
