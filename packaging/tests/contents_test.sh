#!/usr/bin/env bash
# The package holds exactly the expected files, links and modes, owned by root; its conffiles and
# control fields are the expected ones, and its dependencies come from the shared libraries.
# Usage: contents_test.sh <package.deb> <expected files> <expected conffiles> <version> <arch>
#        [package a dependency must name]...
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
expected_files=$2
expected_conffiles=$3
version=$4
arch=$5
shift 5
need_package "$deb"

# "mode /path" or "mode /path -> target" for everything but folders; owners apart.
dpkg-deb -c "$deb" >"$work/listing" || fail "dpkg-deb -c could not list $deb"
awk '$1 !~ /^d/ {
    path = $6; sub(/^\./, "", path)
    line = $1 " " path
    for (i = 7; i <= NF; i++) line = line " " $i
    print line
}' "$work/listing" | LC_ALL=C sort >"$work/files"
LC_ALL=C sort "$expected_files" >"$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
    fail "the package's files differ from the expected ones (- expected, + in the package)"
fi
owners=$(awk '$2 != "root/root" { print $2 " " $6 }' "$work/listing")
[ -z "$owners" ] || fail "entries not owned by root: $owners"

dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./conffiles 2>/dev/null || : >"$work/conffiles"
if ! diff -u "$expected_conffiles" "$work/conffiles"; then
    fail "the package's conffiles differ from the expected ones"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zolv-access ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = electronics ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description: $(field Description)"
depends=$(field Depends)
for package in libc6 "$@"; do
    [[ ", $depends," =~ ,\ ${package}[\ ,] ]] || fail "Depends names no $package: $depends"
done
echo "PASS: $(wc -l <"$work/files") files; Depends: $depends"
