#!/usr/bin/env bash
# Installs the Debian packages the sample needs to build, run, test and benchmark, and only those
# that are missing. With everything present it does nothing.
set -euo pipefail

packages=(
    g++ clang cmake ninja-build pkg-config
    qt6-base-dev libgl-dev libxcb1-dev libxcb-damage0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libclang-rt-14-dev
    xvfb xauth xdotool x11-utils imagemagick valgrind
    fonts-liberation
    libmodbus-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
    python3-pymodbus openbox help2man
    dpkg-dev fakeroot file lintian desktop-file-utils appstream
    chromium
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
