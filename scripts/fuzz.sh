#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (FUZZ_SECONDS, default 60), all at
# once, starting from the seed corpus in fuzz/corpus. A crash leaves its input in
# build/fuzz/artifacts and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz/runs
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
pids=()
names=()
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    mkdir -p "$work/$name"
    build/fuzz/bin/fuzz_"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" "$corpus" \
        >"$work/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo 0)
        echo "fuzz_$name: ok, $runs executions in ${seconds}s ($((runs / seconds))/s)"
    else
        echo "fuzz_$name: FAILED, see $work/$name.log"
        tail -40 "$work/$name.log"
        failed=1
    fi
done
exit $failed
