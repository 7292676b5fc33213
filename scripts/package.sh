#!/usr/bin/env bash
# Installs what is missing, builds the release configuration for the packages (the `package`
# preset: g++, optimised, hardened, warnings as errors, no tests) and writes the Debian packages
# into build/: libzolv-access0, libzolv-access-dev, zolv-access-tools, zolv-access-sample and
# python3-zolv-access (e.g. build/libzolv-access0_0.2.0_amd64.deb). Their tests then run with
# `ctest --preset package` (on the `dev` build, which has the end-to-end helpers).
#
# Each package is the install component of its name (packaging/CMakeLists.txt), installed stripped
# into a tree of its own below build/package/debian/, with the control fields of
# packaging/debian/control.in. What debhelper would add comes from the dpkg-dev tools, as it does:
#   - the library's package gets a shlibs file and a symbols file (dpkg-gensymbols) naming it with
#     this version as the least one, and the ldconfig trigger;
#   - ${shlibs:Depends} of the packages with executables comes from dpkg-shlibdeps, which takes the
#     library's dependency from the shlibs file above;
#   - the Python package, which loads the library at run time, names the library's package as that
#     shlibs file says, and python3 (${python3:Depends});
#   - every file below /etc is a conffile; md5sums of the other files.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset package >/dev/null
cmake --build --preset package -j 6

build=build/package
work=$build/debian-packages
rm -rf "$work"
mkdir -p "$work/debian"
cp "$build/packaging/debian/control" "$build/packaging/debian/changelog" "$work/debian/"
packages=$(sed -n 's/^Package: //p' "$work/debian/control")
version=$(dpkg-parsechangelog -l "$work/debian/changelog" -S Version)
# No package of an earlier build is left beside the new ones (nor the single package that came
# before them).
for package in $packages zolv-access; do
    rm -f "build/${package}_"*.deb
done

# The trees, each with its control folder.
for package in $packages; do
    tree=$work/debian/$package
    DESTDIR=$PWD/$tree cmake --install "$build" --component "$package" --strip >/dev/null
    [ -n "$(find "$tree" -type f -print -quit 2>/dev/null)" ] || {
        echo "package.sh: the install puts nothing into $package" >&2
        exit 1
    }
    mkdir -p "$tree/DEBIAN"
done

# The shared libraries' shlibs and symbols files, and the ldconfig trigger.
for package in $packages; do
    tree=$work/debian/$package
    libraries=$(find "$tree" -type f -name 'lib*.so.*' | LC_ALL=C sort)
    [ -n "$libraries" ] || continue
    : >"$tree/DEBIAN/shlibs"
    for library in $libraries; do
        soname=$(objdump -p "$library" | sed -n 's/^ *SONAME *//p')
        [[ "$soname" =~ ^(.+)\.so\.([0-9]+)$ ]] || {
            echo "package.sh: $library has the SONAME '$soname', not NAME.so.N" >&2
            exit 1
        }
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $package (>= $version)" >>"$tree/DEBIAN/shlibs"
    done
    (cd "$work" && dpkg-gensymbols -q -p"$package" -P"debian/$package" -v"$version" \
        -O"debian/$package/DEBIAN/symbols")
    # The development package that programs using these symbols build with, as lintian asks.
    sed -i "1a * Build-Depends-Package: ${package%0}-dev" "$tree/DEBIAN/symbols"
    echo "activate-noawait ldconfig" >"$tree/DEBIAN/triggers"
done

# The dependencies, the conffiles and the checksums; then the control file and the package.
for package in $packages; do
    tree=debian/$package
    substvars=debian/$package.substvars
    : >"$work/$substvars"
    executables=$(cd "$work" && find "$tree" -path "$tree/DEBIAN" -prune -o -type f -print |
        while read -r file; do
            if [[ "$(file -b "$file")" == ELF* ]]; then echo "$file"; fi
        done)
    if [ -n "$executables" ]; then
        # shellcheck disable=SC2086  # one file a word
        (cd "$work" && dpkg-shlibdeps -T"$substvars" $executables)
    fi
    # shellcheck disable=SC2016  # the field's text, not an expansion
    if sed -n "/^Package: $package\$/,/^\$/p" "$work/debian/control" |
        grep -qF '${python3:Depends}'; then
        # The dependency that the shlibs file gives for libzolv-access.so.0.
        library=$(sed -n 's/^libzolv-access 0 //p' "$work"/debian/*/DEBIAN/shlibs)
        echo "python3:Depends=python3:any" >>"$work/$substvars"
        echo "library:Depends=$library" >>"$work/$substvars"
    fi
    if [ -d "$work/$tree/etc" ]; then
        (cd "$work/$tree" && find etc -type f -printf '/%p\n' | LC_ALL=C sort) \
            >"$work/$tree/DEBIAN/conffiles"
    fi
    (cd "$work/$tree" &&
        find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' |
        LC_ALL=C sort -z | xargs -0r md5sum) >"$work/$tree/DEBIAN/md5sums"
    (cd "$work" && dpkg-gencontrol -p"$package" -P"$tree" -T"$substvars" -fdebian/files)
    chmod 0644 "$work/$tree"/DEBIAN/*
    architecture=$(sed -n 's/^Architecture: //p' "$work/$tree/DEBIAN/control")
    deb=build/${package}_${version}_$architecture.deb
    dpkg-deb --root-owner-group -Zxz --build "$work/$tree" "$deb" >/dev/null
    echo "Package: $deb"
done
