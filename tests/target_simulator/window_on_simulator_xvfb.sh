#!/usr/bin/env bash
# End-to-end run of the sample window on the target simulator under a virtual X server: starts
# the simulator and a resource file naming it, types the simulator's identifier into
# ResourceIDValue and clicks Open; checks that project and target checksums agree, that the values
# poll, and that Reset All reads back in both array range modes; kills the simulator and checks
# that the fields show the same failure text ("???"); restarts it where it was and checks that the
# values return without touching the window and that the window keeps polling it (the restarted
# simulator's own request count goes on rising); clicks Close, closes the window as a close box
# does and expects exit status 0; the frame trace that ZOLV_ACCESS_PCAP turns on holds the polling
# as tshark decodes it. Every wait is for something that must happen, with a generous
# bound: nothing depends on how fast a loaded machine is.
#
# The transport is Modbus TCP on 127.0.0.1 (tcp, the default), Modbus RTU on the simulator's own
# pseudo-terminal, reached through a symbolic link that a restarted simulator points at its new one
# (rtu), RTU frames over TCP as a serial gateway passes them (rtu-tcp), or Modbus/TCP Security
# (tls: certificates made here with the openssl tool, the window's with the operator role).
#
# Usage: window_on_simulator_xvfb.sh <sample> <send-wm-request> <zolv-target-sim> [tcp|rtu|rtu-tcp|tls]
# Exits 77 (skipped) when Xvfb, xdotool, xprop, ImageMagick or tshark is missing.
set -uo pipefail
# shellcheck source=../support/xvfb.sh
source "$(dirname "$0")/../support/xvfb.sh"

sample=$1
send_wm_request=$2
simulator=$3
transport=${4:-tcp}
case "$transport" in
    tcp | rtu | rtu-tcp | tls) ;;
    *)
        echo "unknown transport $transport: tcp, rtu, rtu-tcp or tls" >&2
        exit 2
        ;;
esac
title="Zolv Access Library Sample"
device="{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}"

require_tools Xvfb xdotool import compare convert tshark
[ "$transport" = tls ] && require_tools openssl

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
sim_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && sed 's/^/  sample: /' "$work/app.log"
    [ -f "$work/sim.log" ] && sed 's/^/  simulator: /' "$work/sim.log"
    [ -f "$work/sim.out" ] && sed 's/^/  simulator said: /' "$work/sim.out"
    exit 1
}

# The simulator's control lines go through a pipe that this script holds open on descriptor 7, so
# that each simulator started reads them and none sees its input end.
mkfifo "$work/control"
exec 7<>"$work/control"

# Modbus/TCP Security: a CA, the simulator's certificate for 127.0.0.1 and a client certificate
# with the operator role, made for this run.
make_certificates() {
    (
        cd "$work" || exit 1
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key \
            -out ca.pem -subj "/CN=Test CA" -days 30 -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign,cRLSign || exit 1
        issue() {  # name, common name, extensions
            openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
                -out "$1.csr" -subj "/CN=$2" || return 1
            printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n%b\n' "$3" \
                >"$1.ext"
            openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
                -extfile "$1.ext" -out "$1.pem"
        }
        issue server device "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1" &&
            issue operator operator-1 \
                "extendedKeyUsage=clientAuth\n1.3.6.1.4.1.50316.802.1=ASN1:UTF8String:operator" &&
            chmod 600 ./*.key
    ) >"$work/openssl.log" 2>&1 || fail "openssl did not make the certificates: $(cat "$work/openssl.log")"
}
[ "$transport" = tls ] && make_certificates

# The simulator on port $1 (0: a free one), ended by its pid; its port is in $work/port, its ready
# line and its answers to control lines in $work/sim.out. On a serial line it makes a
# pseudo-terminal of its own and points $work/line at it.
start_simulator() {
    local serve=(--port "$1")
    case "$transport" in
        rtu) serve=(--rtu --rtu-link "$work/line") ;;
        rtu-tcp) serve+=(--rtu-tcp) ;;
        tls) serve+=(--tls-cert "$work/server.pem" --tls-key "$work/server.key" --tls-ca "$work/ca.pem") ;;
    esac
    : >"$work/sim.out"
    "$simulator" "${serve[@]}" --control stdin --exit-after 300 --quiet <"$work/control" 7>&- \
        >"$work/sim.out" 2>>"$work/sim.log" &
    sim_pid=$!
    wait_for 300 grep -q '^ready ' "$work/sim.out" || fail "the simulator did not say ready"
    # "ready 127.0.0.1 PORT", "ready rtu-tcp 127.0.0.1 PORT", "ready tls 127.0.0.1 PORT" or
    # "ready rtu /dev/pts/N"
    head -n 1 "$work/sim.out" | awk '{ print $NF }' >"$work/port"
}

# The requests the simulator has counted so far, from its answer to "stats", in $requests.
read_requests() {
    local answers
    answers=$(grep -c '^ok accepted=' "$work/sim.out")
    echo stats >&7
    answered() { [ "$(grep -c '^ok accepted=' "$work/sim.out")" -gt "$answers" ]; }
    wait_for 300 answered || fail "the simulator did not answer stats"
    requests=$(grep '^ok accepted=' "$work/sim.out" | tail -n 1 | sed 's/.* requests=\([0-9]*\).*/\1/')
}
start_simulator 0
port=$(cat "$work/port")
echo "simulator $sim_pid on $transport $port"

case "$transport" in
    tcp | rtu-tcp) link="host        = \"127.0.0.1\"
port        = $port" ;;
    rtu) link="device      = \"$work/line\"" ;;
    tls) link="host        = \"127.0.0.1\"
port        = $port
ca_file     = \"$work/ca.pem\"
cert_file   = \"$work/operator.pem\"
key_file    = \"$work/operator.key\"" ;;
esac
cat >"$work/resources.toml" <<TOML
[[resource]]
id          = "$device"
description = "The target simulator of this test"
target      = "modbus-$transport"
$link
identity    = "IR 0"
timeout_ms  = 50
TOML
chmod 644 "$work/resources.toml"  # the library reads no resource file that others can change

start_xvfb 1280x1024

env -u QT_QPA_PLATFORM LC_ALL=C XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
    ZOLV_ACCESS_RESOURCES="$work/resources.toml" ZOLV_ACCESS_PCAP="$work/window.pcap" \
    "$sample" 7>&- >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 60 xdotool search --sync --name "^${title}\$" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no window named \"$title\" appeared"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT

# A region of a screenshot of the window, and whether two regions of screenshots differ.
region() {  # shot, region (WxH+X+Y in the window), out
    convert "$work/$1.png" -crop "$2" +repage "$work/$3.png"
}
differs() {  # region a, shot a, region b, shot b
    region "$2" "$1" a
    region "$4" "$3" b
    [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)" != 0 ]
}
# Value labels are right-aligned at the same edge: equal texts give equal pixels.
value_at() { echo "60x15+98+$1"; }  # the value label whose top is at $1 pixels
seconds=$(value_at 282)
piece() { value_at $((306 + 16 * $1)); }
project_sum() { echo "70x15+290+$((128 + 16 * $1))"; }
target_sum() { echo "70x15+290+$((200 + 16 * $1))"; }
mode=40x15+320+456

# Type the simulator's identifier into ResourceIDValue, then Open.
click 228 23
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" --delay 5 "$device"
shot closed
click 55 90  # OpenButton

checksums_agree() {
    shot open || return 1
    differs "$(project_sum 0)" open "$(project_sum 0)" closed || return 1
    for i in 0 1 2 3; do
        differs "$(project_sum $i)" open "$(target_sum $i)" open && return 1
    done
    return 0
}
wait_for 100 checksums_agree || fail "project and target checksums do not agree after Open"

# The values poll: Seconds changes, the eight pieces show their distinct values.
cp "$work/open.png" "$work/first.png"
seconds_change() { shot later && differs "$seconds" first "$seconds" later; }
wait_for 50 seconds_change || fail "Seconds did not change while polling"
pieces_distinct() {  # shot
    for i in 1 2 3 4 5 6 7; do
        differs "$(piece 0)" "$1" "$(piece $i)" "$1" || return 1
    done
}
pieces_distinct later || fail "the pieces do not show eight values"

# Reset All in this mode and, once the mode has changed, in the other one.
reset_all() {
    shot before_reset
    click 320 89  # ResetAllButton
    reset_shown() {
        shot reset && differs "$(piece 0)" before_reset "$(piece 0)" reset && pieces_distinct reset
    }
    wait_for 100 reset_shown || fail "the known values did not appear after Reset All ($1)"
}
reset_all "first mode"
cp "$work/reset.png" "$work/mode1.png"
mode_changed() { shot moded && differs "$mode" mode1 "$mode" moded; }
wait_for 230 mode_changed || fail "the array range mode did not change while polling"
# Pieces read back the same values in the other mode.
for i in 0 1 2 3 4 5 6 7; do
    differs "$(piece $i)" mode1 "$(piece $i)" moded && fail "piece $i changed with the mode"
done
click 320 89
sleep 0.5

# Kill the simulator: every field shows the same failure text, and the window keeps polling.
shot before_kill
kill -KILL "$sim_pid"
wait "$sim_pid" 2>/dev/null
sim_pid=""
all_failed() {
    shot killed || return 1
    differs "$(piece 0)" before_kill "$(piece 0)" killed || return 1
    for i in 1 2 3 4 5 6 7; do
        differs "$(piece 0)" killed "$(piece $i)" killed && return 1
    done
    differs "$(piece 0)" killed "$seconds" killed && return 1
    return 0
}
wait_for 100 all_failed || fail "the fields did not all show the failure text after the kill"
# Still open: the checksums stay.
differs "$(target_sum 0)" before_kill "$(target_sum 0)" killed && fail "the checksums changed"

# Restart it on the same port: the values return without touching the window.
start_simulator "$port"
values_back() { shot back && pieces_distinct back && differs "$seconds" back "$(piece 0)" back; }
wait_for 200 values_back || fail "the values did not return after the simulator restarted"
# The window polled on through the outage: the restarted simulator keeps counting its requests
# (while the device is down every call fails at once, so no caption has to change then).
read_requests
first=$requests
more_requests() { read_requests && [ "$requests" -gt "$first" ]; }
wait_for 100 more_requests ||
    fail "the window stopped polling while the simulator was down ($first requests, then no more)"
echo "the restarted simulator counted $first requests, then $requests"

click 143 90  # CloseButton
# The closed display: the checksums, Seconds and the pieces as before Open (the focus has moved).
closed_again() {
    shot reclosed || return 1
    for r in 70x136+290+128 60x127+98+306 "$seconds"; do
        differs "$r" closed "$r" reclosed && return 1
    done
    return 0
}
wait_for 100 closed_again || fail "the closed display did not return after Close"

"$send_wm_request" close "$window" || fail "could not send the close request"
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 100 app_ended || fail "the sample did not end after close"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "the sample ended with status $status"

# The capture of the window's polling: Modbus/TCP on the simulator's port, RTU frames on the
# synthetic connection to port 502.
case "$transport" in
    tcp | tls) decode=(-o "mbtcp.tcp.port:$port" -Y mbtcp) ;;
    *) decode=(-d "tcp.port==502,mbrtu" -Y mbrtu) ;;
esac
frames=$(tshark -n -r "$work/window.pcap" "${decode[@]}" 2>"$work/tshark.log" | wc -l)
[ "$frames" -ge 100 ] ||
    fail "tshark decodes $frames Modbus frames of the window's capture: $(cat "$work/tshark.log")"
echo "the capture holds $frames Modbus frames"
echo "PASS"
