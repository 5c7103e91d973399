# What the end-to-end scripts share; sourced once BUILD is set and the script runs on a display.

# Every wait is stretched by this factor for slow builds (the sanitizers).
SLOW=${QUORVEX_E2E_SLOW:-1}
SERVER_PID=""
TRAY_PID=""
WM_PID=""
CLIENT_PID=""
FTP_PID=""

# e2e_begin TAG SHOTS_FOLDER: a fresh work folder ($WORK, with program/ and config/), the
# screenshot folder ($SHOTS, default SHOTS_FOLDER in the build) emptied, and at exit everything
# started here ended and the work folder removed.
e2e_begin() {
    SHOTS=${SHOTS:-$BUILD/$2}
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-$1.XXXXXX")
    mkdir -p "$SHOTS" "$WORK/program" "$WORK/config"
    rm -f "$SHOTS"/*.png
    trap e2e_cleanup EXIT
}
e2e_cleanup() {
    for p in $CLIENT_PID $TRAY_PID $WM_PID $SERVER_PID $FTP_PID; do
        kill "$p" 2>/dev/null || true
    done
    # A script may hold descriptor 3 open as a helper's input.
    exec 3>&- 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}

fail() {
    echo "FAIL: $*" >&2
    echo "--- client log" >&2
    grep -v -E '^(datatype|CMySocket|MySocket|NODEDATA|SendBuffer)' "$WORK/client.log" | tail -40 >&2 || true
    shot failure
    exit 1
}
shot() {
    import -window root "$SHOTS/$1.png" 2>/dev/null || true
}
# Waits up to $2 seconds for a line matching $1 in the client's log.
wait_log() {
    i=0
    while [ $i -lt $(($2 * 10 * SLOW)) ]; do
        grep -q -- "$1" "$WORK/client.log" 2>/dev/null && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
# Waits up to $2 seconds for an on-screen window whose title matches $1.
wait_window() {
    i=0
    while [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)" ]; do
        i=$((i + 1))
        [ $i -lt $(($2 * 10 * SLOW)) ] || return 1
        sleep 0.1
    done
}

# start_service [ARGS...]: the development service in $WORK (user e2e, a fresh $PASSWORD, a quote
# tick every 300 ms, its settings written into $WORK/program); sets CONTROL_PORT for control().
start_service() {
    PASSWORD=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    "$BUILD/quorvex-demo-server" --write-settings "$WORK/program" --tick-ms 300 \
        --user e2e --password "$PASSWORD" "$@" >"$WORK/ports" 2>"$WORK/server.log" &
    SERVER_PID=$!
    i=0
    until grep -q CONTROL_PORT "$WORK/ports" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt $((300 * SLOW)) ] || { cat "$WORK/server.log" >&2; echo "FAIL: the service did not start" >&2; exit 1; }
        sleep 0.1
    done
    CONTROL_PORT=$(sed -n 's/.*CONTROL_PORT=\([0-9]*\).*/\1/p' "$WORK/ports")
}
# One command to the service's control port; prints its answer.
control() {
    printf '%s\nquit\n' "$1" | curl -s --max-time 10 "telnet://127.0.0.1:$CONTROL_PORT"
}
# Waits until the logged-in client has subscribed to its pop-up nodes (asked for right after the
# tracking page validated the login).
wait_popup_nodes() {
    i=0
    until control sessions | awk -F '\t' '$2 == "logged-in" && $5 >= 3 { f = 1 } END { exit !f }'; do
        i=$((i + 1))
        [ $i -lt $((100 * SLOW)) ] || fail "the client did not subscribe to its pop-up nodes"
        sleep 0.1
    done
}

# start_desktop [tray]: a window manager (close boxes, minimising) and, with "tray", a tray host
# at the bottom right of the screen.
start_desktop() {
    openbox >/dev/null 2>&1 &
    WM_PID=$!
    sleep 1
    if [ "${1:-}" = tray ]; then
        trayer --edge bottom --align right --widthtype pixel --width 60 --heighttype pixel --height 24 \
            >/dev/null 2>&1 &
        TRAY_PID=$!
        sleep 1
    fi
}

# The client's main frame: a Quorvex window wider than 700 pixels. With --onlyvisible, only one
# on screen (not minimised or hidden).
frame_window() {
    xdotool search ${1:-} --name '^Quorvex' 2>/dev/null | while read -r w; do
        [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -gt 700 ] 2>/dev/null &&
            echo "$w"
    done | head -1
}

# Types user e2e and $PASSWORD into the login dialog, which has the focus in its user box.
type_login() {
    xdotool type --delay 40 "e2e"
    xdotool key Tab
    xdotool type --delay 40 "$PASSWORD"
}
