#!/usr/bin/env bash
# The packaged desktop entry and AppStream metainfo pass their validators, name the icon that is
# packaged and the executable that /usr/bin holds; neither names a web address.
# Usage: metadata_test.sh <package.deb> <application id>
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
id=$2
unpack "$deb"
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml

# Not a warning or hint from either, and no error.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate rejects $id.desktop: $out"
[ -z "$out" ] || fail "desktop-file-validate warns about $id.desktop: $out"
appstreamcli validate --no-net --pedantic "$metainfo" ||
    fail "appstreamcli rejects $id.metainfo.xml"

value() { sed -n "s/^$1=//p" "$desktop"; }
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$(value Icon).svg" ] ||
    fail "the desktop entry's icon '$(value Icon)' is not in the package"
executable=$(value Exec | cut -d' ' -f1)
[ -x "$root/usr/bin/$executable" ] || fail "the desktop entry runs '$executable', not in /usr/bin"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
# The project has no web site: neither file points to one (a made-up address would fail the
# validators' network checks and mislead software centres).
grep -nE '(https?|ftp)://' "$desktop" "$metainfo" && fail "a web address in the metadata"
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is no XML"
echo "PASS"
