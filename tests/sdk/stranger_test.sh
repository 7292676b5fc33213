#!/usr/bin/env bash
# The SDK as a stranger uses it: this build installed into a temporary prefix (cmake --install),
# each example built against that prefix alone (the C++ one with CMake and CMAKE_PREFIX_PATH, the C
# one with make and PKG_CONFIG_PATH), then each example and the Python one run against the
# built-in target and against the installed target simulator, and the Python package's tests run
# against the installed package.
# Usage: stranger_test.sh <build folder> <source folder> <libdir> <C compiler> <C++ compiler>
#        <python3>
set -uo pipefail

build=$1
source=$2
libdir=$3
cc=$4
cxx=$5
python=$6

work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
symbols=$prefix/lib/zolv-access/TEST_ZOLVACCESSLIBRARY01.SYM
[ -f "$symbols" ] || fail "no test project symbols file at $symbols"
# Nothing of the build or source tree is reachable from here on but the examples' sources.
unset ZOLV_ACCESS_LIBRARY PYTHONPATH
export LD_LIBRARY_PATH=$prefix/$libdir
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/no-config

# The C++ example, with CMake.
cmake -S "$source/examples/cpp" -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >"$work/cpp.log" 2>&1 &&
    cmake --build "$work/cpp" >>"$work/cpp.log" 2>&1 || fail "the C++ example: $(cat "$work/cpp.log")"
# The C example, with make and pkg-config, in a copy of its folder.
cp -r "$source/examples/c" "$work/c"
make -C "$work/c" CC="$cc" >"$work/c.log" 2>&1 || fail "the C example: $(cat "$work/c.log")"

# The target simulator of the installed tree, on a free port, and a resource file naming it.
coproc sim { exec "$prefix/bin/zolv-target-sim" --port 0 --exit-after 300 2>"$work/sim.log"; }
sim_pid=$sim_PID
read -r -t 30 line <&"${sim[0]}" || line=""
[[ "$line" =~ ^ready\ 127\.0\.0\.1\ ([0-9]+)$ ]] ||
    fail "the simulator said '$line', not 'ready 127.0.0.1 PORT': $(cat "$work/sim.log")"
port=${BASH_REMATCH[1]}
simulated="{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}"
cat >"$work/resources.toml" <<EOF
[[resource]]
id         = "$simulated"
target     = "modbus-tcp"
host       = "127.0.0.1"
port       = $port
identity   = "IR 0"
timeout_ms = 2000
EOF
export ZOLV_ACCESS_RESOURCES=$work/resources.toml

# The test project's values, the same on both targets; Seconds counts.
expected='^Seconds = [0-9]+
Pieces\[1\.\.8\] = 1 2 3 4 5 6 7 8
Offset\[2,1\] = 21
Position@2 = -2\.25
OS\.par01 = 42$'
export PYTHONPATH=$prefix/lib/python3/dist-packages
for target in "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}" "$simulated"; do
    for example in "$work/cpp/read_variables" "$work/c/read_variables" \
        "$python $source/examples/python/read_variables.py"; do
        # shellcheck disable=SC2086  # the Python example is the interpreter and the script
        out=$(timeout 60 $example "$target" "$symbols" 2>&1) ||
            fail "$example $target failed: $out"
        [[ "$out" =~ $expected ]] || fail "$example $target wrote:
$out"
        echo "ok: ${example#"$work"/} on $target"
    done
done

# The Python package's tests against the installed package and library, which the package finds
# by the library's SONAME.
where=$("$python" -c 'import zolv_access; print(zolv_access.__file__)') ||
    fail "the installed package does not import: $where"
[[ "$where" == "$prefix/"* ]] || fail "zolv_access came from $where, not from $prefix"
ZAL_TEST_SYMBOLS_FILE=$symbols ZAL_TARGET_SIM=$prefix/bin/zolv-target-sim \
    PYTHONDONTWRITEBYTECODE=1 timeout 300 "$python" -m pytest -q -p no:cacheprovider \
    "$source/python/tests" || fail "the Python tests against the installed package"
echo "PASS"
