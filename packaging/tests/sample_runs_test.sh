#!/usr/bin/env bash
# The sample runs from the unpacked package through its link in /usr/bin: under a virtual X
# server it opens the default resource with the default texts (its symbols file found in the
# program's folder behind the link), shows the checksums and polled values, closes, and exits 0
# when its window is closed. The end-to-end run of the window's tests does the driving.
# Usage: sample_runs_test.sh <package.deb> <e2e_xvfb.sh> <send-wm-request>
#                            <announce-window-manager>
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
e2e=$2
send_wm_request=$3
announce_window_manager=$4
unpack "$deb"

# Nothing from the build tree or the user's settings: the resources come from the package's
# /etc/xdg, as $XDG_CONFIG_DIRS finds them.
env -u LD_LIBRARY_PATH -u ZOLV_ACCESS_RESOURCES XDG_CONFIG_DIRS="$root/etc/xdg" \
    "$e2e" "$root/usr/bin/zolv-access-sample" "$send_wm_request" "$announce_window_manager"
