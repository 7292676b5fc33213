#!/usr/bin/env bash
# The sample runs from its unpacked package and the library's through its link in /usr/bin: under
# a virtual X server it opens the default resource with the default texts (its symbols file, from
# the library's package, found in the program's folder behind the link), shows the checksums and
# polled values, closes, and exits 0 when its window is closed. The end-to-end run of the window's
# tests does the driving.
# Usage: sample_runs_test.sh <e2e_xvfb.sh> <send-wm-request> <announce-window-manager>
#                            <the library folder below the root> <package.deb>...
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

e2e=$1
send_wm_request=$2
announce_window_manager=$3
libdir=$4
shift 4
unpack "$@"

# Nothing from the build tree or the user's settings: the shared library comes from the unpacked
# library folder, as the dynamic linker would find it installed, the resources from the package's
# /etc/xdg, as $XDG_CONFIG_DIRS finds them.
env -u ZOLV_ACCESS_RESOURCES LD_LIBRARY_PATH="$root$libdir" XDG_CONFIG_DIRS="$root/etc/xdg" \
    "$e2e" "$root/usr/bin/zolv-access-sample" "$send_wm_request" "$announce_window_manager"
