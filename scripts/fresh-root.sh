#!/usr/bin/env bash
# Tries the README's two commands as a new user on a fresh Debian 12 machine would. For each
# command named it makes a minimal Debian 12 root in a temporary folder (mmdebstrap, variant
# minbase, with git and sudo), adds a user with passwordless sudo, clones the repository into the
# user's home, mounts /proc, /dev, /dev/pts, /dev/shm and /sys into the root and runs the command
# there as that user:
#   test   the test command, scripts/test.sh; it must end with status 0;
#   run    the run command without a display, scripts/run.sh --xvfb; the window must be mapped on
#          the virtual X server within --run-seconds, then the run is stopped.
# It reports the time of each, and how much of it went into installing packages. Every package goes
# into the root: the host's packages are never touched. Whatever happens, the processes left in the
# root are stopped, the mounts come down and the root is removed (--keep keeps it, unmounted).
#
# Usage: scripts/fresh-root.sh [--repo REPOSITORY] [--ref REF] [--dir FOLDER] [--keep]
#                              [--run-seconds S] [test] [run]
#   --repo  the repository to clone (a path or URL; default: this checkout)
#   --ref   what to check out (default: this checkout's HEAD commit; with --repo, its default
#           branch); uncommitted changes are never part of the clone
#   --dir   where the temporary roots are made (default: /var/tmp)
#   with no command: test
# Runs as root (mmdebstrap, chroot and mount need it). CMAKE_BUILD_PARALLEL_LEVEL, FUZZ_SECONDS
# and the ZAL_SKIP_* variables are passed on to the command. Output goes to standard output; a
# full test run takes a while (e.g. scripts/fresh-root.sh test >fresh-test.log 2>&1 &).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: scripts/fresh-root.sh [--repo REPOSITORY] [--ref REF] [--dir FOLDER] [--keep] \
[--run-seconds S] [test] [run]"
repo=$here
ref=""
dir=/var/tmp
keep=0
run_seconds=900
commands=()
while [ $# -gt 0 ]; do
    case "$1" in
        --repo | --ref | --dir | --run-seconds)
            [ $# -ge 2 ] || {
                echo "$usage" >&2
                exit 2
            }
            case "$1" in
                --repo) repo=$2 ;;
                --ref) ref=$2 ;;
                --dir) dir=$2 ;;
                --run-seconds) run_seconds=$2 ;;
            esac
            shift
            ;;
        --keep) keep=1 ;;
        test | run) commands+=("$1") ;;
        *)
            echo "$usage" >&2
            exit 2
            ;;
    esac
    shift
done
[ ${#commands[@]} -gt 0 ] || commands=(test)
[[ "$run_seconds" =~ ^[1-9][0-9]*$ ]] || {
    echo "--run-seconds wants a whole number of seconds" >&2
    exit 2
}
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-root.sh makes a root with mmdebstrap and mounts into it: run it as root (sudo)" >&2
    exit 1
fi
for tool in mmdebstrap git chroot mount; do
    command -v "$tool" >/dev/null || {
        echo "fresh-root.sh needs $tool (Debian package: ${tool/chroot/coreutils})" >&2
        exit 1
    }
done
if [ -z "$ref" ] && [ "$repo" = "$here" ]; then
    ref=$(git -C "$here" rev-parse HEAD)
    if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
        echo "note: this checkout has uncommitted changes; the clone has only commit $ref"
    fi
fi

user=tester
home=/home/$user
clone=$home/zolv-access
root=""
mounts=()

# The processes whose root is the fresh root: what the command left behind.
processes_in_root() {
    local link pid
    for link in /proc/[0-9]*/root; do
        pid=${link#/proc/}
        pid=${pid%/root}
        [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && echo "$pid"
    done
    return 0
}

# Stops what runs in the root, takes the mounts down (innermost first) and removes the root.
teardown() {
    [ -n "$root" ] || return 0
    local pids i
    pids=$(processes_in_root)
    if [ -n "$pids" ]; then
        # shellcheck disable=SC2086  # one pid a word
        kill -TERM $pids 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do
            pids=$(processes_in_root)
            [ -z "$pids" ] && break
            sleep 0.1
        done
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" ||
            echo "could not unmount ${mounts[$i]}" >&2
    done
    mounts=()
    if grep -q " $root/" /proc/mounts; then
        echo "something is still mounted below $root; it is left in place" >&2
    elif [ $keep -eq 1 ]; then
        echo "the root is kept in $root"
    else
        rm -rf --one-file-system "$root"
    fi
    root=""
}
trap teardown EXIT
trap 'exit 130' INT TERM

mount_into_root() {  # mount arguments..., the mount point below the root last
    local point=${*: -1}
    mkdir -p "$point"
    mount "$@"
    mounts+=("$point")
}

# The seconds apt spent installing in the root since its history had $1 lines (from the
# history's Start-Date and End-Date pairs).
history_lines() { wc -l 2>/dev/null <"$root/var/log/apt/history.log" || echo 0; }
install_seconds() {
    local total=0 start="" line stamp
    while IFS= read -r line; do
        case "$line" in
            Start-Date:*) start=$(date -d "${line#Start-Date: }" +%s) ;;
            End-Date:*)
                stamp=$(date -d "${line#End-Date: }" +%s)
                [ -n "$start" ] && total=$((total + stamp - start))
                start=""
                ;;
        esac
    done < <(tail -n +$(($1 + 1)) "$root/var/log/apt/history.log" 2>/dev/null | tr -s ' ')
    echo $total
}

# A command as the user in the root, in the clone, with a login's plain environment.
as_user() {
    local pass=() name
    for name in CMAKE_BUILD_PARALLEL_LEVEL FUZZ_SECONDS ZAL_SKIP_FUZZ ZAL_SKIP_ASAN ZAL_SKIP_PACKAGE; do
        [ -z "${!name:-}" ] || pass+=("$name=${!name}")
    done
    chroot "$root" /usr/sbin/runuser -u "$user" -- /usr/bin/env -i HOME="$home" USER="$user" \
        LOGNAME="$user" SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb "${pass[@]}" \
        /bin/bash -c "cd $clone && $1"
}

make_root() {
    root=$(mktemp -d "$dir/fresh-root.XXXXXX")
    chmod 755 "$root"
    local started=$SECONDS
    echo "=== making a minimal Debian 12 root in $root ==="
    mmdebstrap --quiet --variant=minbase --include=git,sudo bookworm "$root" \
        /etc/apt/sources.list.d/debian.sources
    # A Debian system names itself and localhost in /etc/hosts; without it the name would go to
    # the name server.
    local name
    name=$(cat "$root/etc/hostname" 2>/dev/null || echo debian)
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        "$name" >"$root/etc/hosts"
    chroot "$root" useradd --create-home --shell /bin/bash "$user"
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
    chmod 0440 "$root/etc/sudoers.d/$user"
    mount_into_root -t proc proc "$root/proc"
    mount_into_root -t sysfs sysfs "$root/sys"
    mount_into_root --bind /dev "$root/dev"
    mount_into_root --bind /dev/pts "$root/dev/pts"
    mount_into_root -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    git clone --quiet "$repo" "$root$clone"
    [ -z "$ref" ] || git -C "$root$clone" checkout --quiet --detach "$ref"
    echo "root made in $((SECONDS - started)) s; $user's clone at" \
        "$(git -C "$root$clone" log -1 --format='%h %s')"
    chroot "$root" chown -R "$user:$user" "$clone"
}

# The test command; its status is the result.
try_test() {
    echo "=== scripts/test.sh as $user ==="
    local started=$SECONDS status=0 history
    history=$(history_lines)
    as_user scripts/test.sh || status=$?
    local took=$((SECONDS - started))
    if [ $status -eq 0 ]; then
        echo "test command: passed in $took s ($(install_seconds "$history") s of it installing packages)"
    else
        echo "test command: FAILED with status $status after $took s"
    fi
    return $status
}

# The run command under Xvfb: started in a session of its own, watched until the window is
# mapped on the virtual X server that xvfb-run started (found by its lock file and the
# authority file in the run's temporary folder), then stopped.
try_run() {
    echo "=== scripts/run.sh --xvfb as $user ==="
    local started=$SECONDS status=0 history
    history=$(history_lines)
    as_user "mkdir -p $home/run-tmp && exec timeout $((run_seconds + 30)) \
        env TMPDIR=$home/run-tmp setsid scripts/run.sh --xvfb >$home/run.log 2>&1" &
    local run_pid=$!
    # shellcheck disable=SC2016  # expanded in the root
    local shown='for lock in /tmp/.X*-lock; do
            [ -e "$lock" ] || continue
            n=${lock#/tmp/.X}; n=${n%-lock}
            for auth in ~/run-tmp/xvfb-run.*/Xauthority; do
                export DISPLAY=:$n XAUTHORITY=$auth
                for id in $(xwininfo -root -tree 2>/dev/null |
                    sed -n "s/^ *\(0x[0-9a-f]*\) \"Zolv Access Library Sample\".*/\1/p"); do
                    xwininfo -id "$id" | grep -q "Map State: IsViewable" && exit 0
                done
            done
        done
        exit 1'
    while :; do
        if [ -x "$root/usr/bin/xwininfo" ] && as_user "$shown"; then
            echo "run command: the window was shown after $((SECONDS - started)) s" \
                "($(install_seconds "$history") s of it installing packages)"
            break
        fi
        if ! kill -0 "$run_pid" 2>/dev/null; then
            echo "run command: FAILED, it ended before the window was shown"
            status=1
            break
        fi
        if ((SECONDS - started > run_seconds)); then
            echo "run command: FAILED, no window after $run_seconds s"
            status=1
            break
        fi
        sleep 1
    done
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    # The end of its output (all of it when it failed).
    local lines=40
    [ $status -eq 0 ] || lines=+1
    tail -n $lines "$root$home/run.log" | sed 's/^/  run.sh: /'
    return $status
}

failed=0
for command in "${commands[@]}"; do
    make_root
    case $command in
        test) try_test || failed=1 ;;
        run) try_run || failed=1 ;;
    esac
    teardown
done
exit $failed
