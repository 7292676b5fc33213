#!/usr/bin/env bash
# The packaged desktop entry and AppStream metainfo pass their validators, name the icon that is
# packaged and the executable that /usr/bin holds, and the metainfo's screenshot is the window's.
# Usage: metadata_test.sh <package.deb> <application id>
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
id=$2
unpack "$deb"
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $id.metainfo.xml"

value() { sed -n "s/^$1=//p" "$desktop"; }
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$(value Icon).svg" ] ||
    fail "the desktop entry's icon '$(value Icon)' is not in the package"
executable=$(value Exec | cut -d' ' -f1)
[ -x "$root/usr/bin/$executable" ] || fail "the desktop entry runs '$executable', not in /usr/bin"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
grep -q '<image>https://[^<]*/docs/window\.png</image>' "$metainfo" ||
    fail "the metainfo's screenshot is not docs/window.png"
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is no XML"
echo "PASS"
