#!/usr/bin/env bash
# The examples and the Python package's tests as a stranger runs them (tests/sdk/stranger_test.sh),
# against the library, development, tools and Python packages unpacked into one root: the C++
# example built with the packaged CMake package, the C one with the packaged pkg-config file, each
# and the Python one run against the built-in target and the packaged target simulator.
# Usage: sdk_test.sh <stranger_test.sh> <source folder> <the library folder below the root>
#                    <C compiler> <C++ compiler> <python3> <package.deb>...
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

stranger=$1
source=$2
libdir=$3
cc=$4
cxx=$5
python=$6
shift 6
unpack "$@"
"$stranger" --installed "$root/usr" "$source" "${libdir#/usr/}" "$cc" "$cxx" "$python"
