#!/usr/bin/env bash
# Builds the release preset (RelWithDebInfo) and runs every benchmark, printing its figures:
#   - library_bench: the access library's cost per call (Google Benchmark);
#   - poll_loop_bench: the window's polling loop in element and range mode against a plain 1 ms
#     QTimer, with the best window timer and with the QTimer fallback, offscreen and under Xvfb;
#   - startup_bench: from process start to the window first shown, under Xvfb.
# Usage: scripts/bench.sh [--seconds=S] [--runs=N]
#   --seconds  polling time per mode and for the baseline (default 3, at most 9)
#   --runs     start-up runs (default 5)
# The figures are reports, not pass or fail: a slow or busy machine shows slower figures.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=3
runs=5
for arg in "$@"; do
    case "$arg" in
        --seconds=*) seconds=${arg#--seconds=} ;;
        --runs=*) runs=${arg#--runs=} ;;
        *)
            echo "usage: scripts/bench.sh [--seconds=S] [--runs=N]" >&2
            exit 2
            ;;
    esac
done

build=build/default
cmake --preset default >/dev/null
cmake --build "$build" -j 8 --target library_bench poll_loop_bench startup_bench zolv-access-sample

echo "=== $(date), $(nproc) cores, $(uname -sr) ==="

echo "=== library_bench ==="
"$build/bin/library_bench"

echo "=== poll_loop_bench, offscreen, best timer ==="
QT_QPA_PLATFORM=offscreen "$build/bin/poll_loop_bench" --seconds="$seconds"
echo "=== poll_loop_bench, offscreen, QTimer fallback ==="
QT_QPA_PLATFORM=offscreen "$build/bin/poll_loop_bench" --seconds="$seconds" --timer=qtimer

if command -v xvfb-run >/dev/null; then
    xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp")
    echo "=== poll_loop_bench, Xvfb, best timer ==="
    env -u QT_QPA_PLATFORM "${xvfb[@]}" "$build/bin/poll_loop_bench" --seconds="$seconds"
    echo "=== startup_bench, Xvfb ==="
    env -u QT_QPA_PLATFORM "${xvfb[@]}" "$build/bin/startup_bench" --runs="$runs" \
        "$build/bin/zolv-access-sample"
else
    echo "=== xvfb-run is not installed: no Xvfb runs, no start-up time ==="
fi
