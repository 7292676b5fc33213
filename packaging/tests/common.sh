# shellcheck shell=bash
# Shared by the package tests: the package built by scripts/package.sh and a temporary root it is
# unpacked into. Sourced; sets $work (removed on exit) and fail().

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

# Unpacks the package $1 into $work/root, as dpkg would install it under /.
unpack() {
    need_package "$1"
    mkdir -p "$work/root"
    dpkg-deb -x "$1" "$work/root" || fail "dpkg-deb -x could not unpack $1"
    # shellcheck disable=SC2034  # for the test that sources this
    root=$work/root
}
