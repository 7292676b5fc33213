#!/usr/bin/env bash
# Installs the Debian packages the sample needs, and only those that are missing. With everything
# present it does nothing. This is the one list of the project's packages.
#   scripts/install-deps.sh           what building, running and packaging need (scripts/run.sh,
#                                     scripts/package.sh)
#   scripts/install-deps.sh --tests   that and what only the tests and benchmarks need
#                                     (scripts/test.sh, scripts/bench.sh)
# Through sudo when not root; apt-get runs without questions (debconf's non-interactive front end).
set -euo pipefail

usage="usage: scripts/install-deps.sh [--tests]"
with_tests=0
for arg in "$@"; do
    case "$arg" in
        --tests) with_tests=1 ;;
        *)
            echo "$usage" >&2
            exit 2
            ;;
    esac
done

# Building (every preset's configure step, so the test frameworks' headers too), running the window
# (also under Xvfb: scripts/run.sh --xvfb) and making the Debian package.
build_packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libgl-dev libxcb1-dev libxcb-damage0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libmodbus-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libssl-dev
    fonts-liberation help2man
    xvfb xauth x11-utils
    dpkg-dev fakeroot file
)
# Only the tests and benchmarks: the clang builds and their sanitizer runtime, the end-to-end runs
# under Xvfb (screenshots, input, a window manager), the peers, the package's checks, network
# capture and certificates, and headless chromium for the reports.
test_packages=(
    clang libclang-rt-14-dev
    xdotool imagemagick openbox valgrind
    python3-pymodbus python3-pytest socat tshark openssl
    lintian desktop-file-utils appstream libxml2-utils
    chromium
)

packages=("${build_packages[@]}")
[ $with_tests -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
# sudo resets the environment, so the variables go through env, after sudo.
run=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
    run=(sudo "${run[@]}")
fi
# tshark asks whether users outside root may capture; the answer is given beforehand (no).
if printf '%s\n' "${missing[@]}" | grep -qx tshark; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
        "${run[@]}" debconf-set-selections
fi
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq "${missing[@]}"
