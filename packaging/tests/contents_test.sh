#!/usr/bin/env bash
# A package holds exactly the expected files, links and modes, owned by root; its conffiles, the
# members of its control archive and its control fields are the expected ones, its dependencies
# name the expected packages, and a shlibs file, where one is expected, is the expected one.
# Usage: contents_test.sh <package.deb> <expectations folder> <package> <section> <version> <arch>
#        [package a dependency must name, with its version relation where it must have one]...
# The expectations folder holds `files` ("mode /path" or "mode /path -> target" a line),
# `conffiles`, `members` (of the control archive) and maybe `shlibs`.
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
expected=$2
package=$3
section=$4
version=$5
arch=$6
shift 6
need_package "$deb"

# "mode /path" or "mode /path -> target" for everything but folders; owners apart.
dpkg-deb -c "$deb" >"$work/listing" || fail "dpkg-deb -c could not list $deb"
awk '$1 !~ /^d/ {
    path = $6; sub(/^\./, "", path)
    line = $1 " " path
    for (i = 7; i <= NF; i++) line = line " " $i
    print line
}' "$work/listing" | LC_ALL=C sort >"$work/files"
LC_ALL=C sort "$expected/files" >"$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
    fail "$package: its files differ from the expected ones (- expected, + in the package)"
fi
owners=$(awk '$2 != "root/root" { print $2 " " $6 }' "$work/listing")
[ -z "$owners" ] || fail "$package: entries not owned by root: $owners"

mkdir "$work/control"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work/control" || fail "no control archive in $deb"
(cd "$work/control" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/members"
if ! diff -u "$expected/members" "$work/members"; then
    fail "$package: the control archive's members differ from the expected ones"
fi
[ -f "$work/control/conffiles" ] || : >"$work/control/conffiles"
if ! diff -u "$expected/conffiles" "$work/control/conffiles"; then
    fail "$package: its conffiles differ from the expected ones"
fi
if [ -f "$expected/shlibs" ] && ! diff -u "$expected/shlibs" "$work/control/shlibs"; then
    fail "$package: its shlibs file differs from the expected one"
fi
# Every file but the conffiles has its checksum, and each is right.
(cd "$work/control" && cut -d' ' -f3- md5sums | LC_ALL=C sort) >"$work/summed"
grep '^-' "$work/files" | cut -d' ' -f2 | sed 's|^/||' | grep -vxF -f <(sed 's|^/||' \
    "$work/control/conffiles") | LC_ALL=C sort >"$work/plain" || true
diff -u "$work/plain" "$work/summed" || fail "$package: md5sums does not list every plain file"
unpack "$deb"
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") || fail "$package: a checksum is wrong"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)', not $package"
[ "$(field Version)" = "$version" ] || fail "$package: Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] ||
    fail "$package: Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = "$section" ] || fail "$package: Section is '$(field Section)', not $section"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    fail "$package: Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "$package: no long description: $(field Description)"
depends=$(field Depends)
for dependency in "$@"; do
    # "name" alone stands for the name with any version or none.
    [[ ", $depends," == *", $dependency,"* ||
        ("$dependency" != *" "* && ", $depends," == *", $dependency ("*) ]] ||
        fail "$package: Depends names no $dependency: $depends"
done
echo "PASS: $package, $(wc -l <"$work/files") files; Depends: $depends"
