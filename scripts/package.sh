#!/usr/bin/env bash
# Installs what is missing, builds the release configuration for the package (the `package`
# preset: g++, optimised, hardened, warnings as errors, no tests) and writes the Debian package
# into build/, e.g. build/zolv-access_0.1.0_amd64.deb. Its tests then run with
# `ctest --preset package` (on the `dev` build, which has the end-to-end helpers).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset package >/dev/null
cmake --build --preset package -j 8
(cd build/package && cpack -G DEB)
# CPack writes into its build folder; each package is moved on from there at once.
for deb in build/package/zolv-access_*.deb; do
    mv -f "$deb" build/
    echo "Package: build/${deb##*/}"
done
