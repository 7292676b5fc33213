#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a bounded run of each fuzz target,
# then the g++ and clang++ developer builds (warnings as errors) and the sanitizer build, each
# through ctest, then the Debian package: one release build, packaged, and its tests (on the dev
# build, label "package").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

if [ "${ZAL_SKIP_FUZZ:-0}" != "1" ]; then
    echo "=== fuzz targets ==="
    scripts/fuzz.sh
fi

presets=(dev clang)
[ "${ZAL_SKIP_ASAN:-0}" = "1" ] || presets+=(asan)

for preset in "${presets[@]}"; do
    echo "=== ${preset} build ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

if [ "${ZAL_SKIP_PACKAGE:-0}" != "1" ]; then
    echo "=== Debian package ==="
    scripts/package.sh
    ctest --preset package
fi
