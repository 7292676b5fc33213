#!/usr/bin/env bash
# `cmake --install` to a prefix of its own: the installed zolv-access, run through its link in
# <prefix>/bin, finds the test project's symbols file beside it and the installed resource file in
# <prefix>/etc/xdg with every resource of the shipped file, although neither the user's nor the
# machine's configuration names that prefix.
# Usage: install_prefix_test.sh <cmake> <build folder> <shipped resource file>
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

cmake=$1
build=$2
shipped=$3
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$work/install.log")"
installed=$prefix/etc/xdg/zolv-access/resources.toml
[ -f "$installed" ] || fail "the install put no resource file at $installed"

# Only the install itself: no file of the user's, none of the machine's.
mkdir -p "$work/home" "$work/system"
tool() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_DIRS="$work/system" \
        timeout 60 "$prefix/bin/zolv-access" "$@" 2>&1
}
out=$(tool info) || fail "zolv-access info failed: $out"
grep -q TEST_ZOLVACCESSLIBRARY01 <<<"$out" || fail "zolv-access info shows no test project: $out"

out=$(tool list) || fail "zolv-access list failed: $out"
ids=$(sed -n 's/^id *= *"\(.*\)"$/\1/p' "$shipped")
[ -n "$ids" ] || fail "no resource in $shipped"
for id in $ids; do
    grep -F "$id" <<<"$out" | grep -qF "$installed" ||
        fail "zolv-access list has no $id from $installed: $out"
done
echo "PASS"
