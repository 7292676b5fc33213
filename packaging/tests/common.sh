# shellcheck shell=bash
# Shared by the package tests: the packages built by scripts/package.sh and a temporary root they
# are unpacked into. Sourced; sets $work (removed on exit) and fail().

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Fails unless the package file $1 exists.
need_package() {
    [ -f "$1" ] || fail "no package at $1; build it with scripts/package.sh"
}

# Unpacks the packages given into $work/root, as dpkg would install them under /.
unpack() {
    local deb
    mkdir -p "$work/root"
    for deb in "$@"; do
        need_package "$deb"
        dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x could not unpack $deb"
    done
    # shellcheck disable=SC2034  # for the test that sources this
    root=$work/root
}
