#!/usr/bin/env bash
# The command-line tools run from the unpacked package through their links in /usr/bin:
# zolv-access tells its version, shows the default resource's project with the symbols file
# beside it and lists the resources of the packaged resource file; zolv-target-sim starts on a
# free loopback port, says so, and ends when its input closes. Each is checked only when given.
# Usage: tools_test.sh <package.deb> <version> [zolv-access] [zolv-target-sim]
set -uo pipefail
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"

deb=$1
version=$2
shift 2
unpack "$deb"
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$root/etc/xdg
unset LD_LIBRARY_PATH ZOLV_ACCESS_RESOURCES

for tool in "$@"; do
    case $tool in
        zolv-access)
            out=$(timeout 60 "$root/usr/bin/zolv-access" --version 2>&1) ||
                fail "zolv-access --version failed: $out"
            grep -qF "$version" <<<"$out" || fail "zolv-access --version names no $version: $out"
            out=$(timeout 60 "$root/usr/bin/zolv-access" info 2>&1) ||
                fail "zolv-access info failed: $out"
            grep -q TEST_ZOLVACCESSLIBRARY01 <<<"$out" ||
                fail "zolv-access info shows no test project: $out"
            # The packaged resource file is found through $XDG_CONFIG_DIRS.
            resources=$root/etc/xdg/zolv-access/resources.toml
            if [ -f "$resources" ]; then
                out=$(timeout 60 "$root/usr/bin/zolv-access" list 2>&1) ||
                    fail "zolv-access list failed: $out"
                grep -qF "$resources" <<<"$out" || fail "zolv-access list names no $resources: $out"
            fi
            echo "zolv-access: ok"
            ;;
        zolv-target-sim)
            coproc sim { exec "$root/usr/bin/zolv-target-sim" --port 0 2>"$work/sim.log"; }
            # shellcheck disable=SC2154  # set by coproc
            sim_pid=$sim_PID
            trap 'kill -9 "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
            read -r -t 30 line <&"${sim[0]}" || line=""
            [[ "$line" =~ ^ready\ 127\.0\.0\.1\ [0-9]+$ ]] ||
                fail "zolv-target-sim said '$line', not 'ready 127.0.0.1 PORT': $(cat "$work/sim.log")"
            eval "exec ${sim[1]}>&-"
            for ((i = 0; i < 300; i++)); do
                kill -0 "$sim_pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -0 "$sim_pid" 2>/dev/null && fail "zolv-target-sim did not end when its input closed"
            wait "$sim_pid"
            status=$?
            [ $status = 0 ] || fail "zolv-target-sim ended with status $status"
            echo "zolv-target-sim: ok"
            ;;
        *) fail "no check for $tool" ;;
    esac
done
echo "PASS"
