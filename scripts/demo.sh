#!/bin/sh
# Runs the client against the development quote service on this machine: installs what is
# missing, builds, starts quorvex-demo-server on loopback, writes its Settings.xml and
# zbinfo.dat into a program folder for the client, and starts the client there.
#
#   scripts/demo.sh [client options...]
#
# Environment: QUORVEX_DEMO_DIR   the client's program folder (default build/demo-client)
#              QUORVEX_DEMO_ARGS  extra options for the service (see quorvex-demo-server --help)
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

sh scripts/deps.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS" --target quorvex-demo-server
# The client is built when its sources are there; the service alone is still worth a run.
CLIENT_BUILT=0
if cmake --build build -j "$JOBS" --target quorvex >/dev/null 2>&1 && [ -x build/quorvex ]; then
    CLIENT_BUILT=1
fi

PROGRAM_DIR=${QUORVEX_DEMO_DIR:-$ROOT/build/demo-client}
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-demo.XXXXXX")
mkdir -p "$PROGRAM_DIR"

# A fresh password for the demo account each run: nothing secret is kept in the repository.
DEMO_USER=demo
DEMO_PASSWORD=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')

SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== starting the development quote service"
CODES=""
if [ -f "$ROOT/../shared/data/a_shares.csv" ]; then
    CODES="--codes $ROOT/../shared/data/a_shares.csv"
fi
# shellcheck disable=SC2086
build/quorvex-demo-server --write-settings "$PROGRAM_DIR" $CODES \
    --user "$DEMO_USER" --password "$DEMO_PASSWORD" ${QUORVEX_DEMO_ARGS:-} \
    >"$RUN_DIR/ports" 2>"$RUN_DIR/server.log" &
SERVER_PID=$!

PORTS=""
i=0
while [ $i -lt 300 ]; do
    PORTS=$(grep -m1 '^QUOTE_PORT=' "$RUN_DIR/ports" 2>/dev/null || true)
    [ -n "$PORTS" ] && break
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
        echo "The service did not start:" >&2
        cat "$RUN_DIR/server.log" >&2
        exit 1
    fi
    sleep 0.1
    i=$((i + 1))
done
if [ -z "$PORTS" ]; then
    echo "The service did not report its ports within 30 s." >&2
    exit 1
fi
QUOTE_PORT=$(echo "$PORTS" | sed 's/.*QUOTE_PORT=\([0-9]*\).*/\1/')
HTTP_PORT=$(echo "$PORTS" | sed 's/.*HTTP_PORT=\([0-9]*\).*/\1/')
CONTROL_PORT=$(echo "$PORTS" | sed 's/.*CONTROL_PORT=\([0-9]*\).*/\1/')
DOMAIN="http://127.0.0.1:$HTTP_PORT/"

echo "   quote server    127.0.0.1:$QUOTE_PORT"
echo "   web application $DOMAIN"
echo "   control         127.0.0.1:$CONTROL_PORT   (one command a line; try: curl -s telnet://127.0.0.1:$CONTROL_PORT, then help)"
echo "   program folder  $PROGRAM_DIR   (Settings.xml, zbinfo.dat)"
echo "   demo account    $DEMO_USER / $DEMO_PASSWORD   (anonymous login works as well)"

control() {
    printf '%s\nquit\n' "$1" | curl -s --max-time 10 "telnet://127.0.0.1:$CONTROL_PORT"
}
# A new user sees pop-ups: once a client has subscribed to the pop-up nodes (three
# subscriptions come first after its login), the service pushes one whose link carries the four
# date keys (忽略 sends a read receipt; `receipts` on the control interface lists them) and one
# that closes itself after ten seconds (the tray icon then blinks until clicked).
push_popups_after_login() {
    i=0
    while [ $i -lt 1200 ] && kill -0 "$SERVER_PID" 2>/dev/null; do
        if control sessions | awk -F '\t' '$2 == "logged-in" && $5 >= 3 { found = 1 } END { exit !found }'; then
            sleep 3
            control "popup all 到价提醒|浦发银行(600000)@#\$最新价已到达您设置的提醒价位，点击查看详情。|@receipt|" >/dev/null
            sleep 2
            control "popup all 系统通知|开发行情服务运行中。这条消息十秒后自动关闭，托盘图标随即闪烁，点击图标查看消息。||10000" >/dev/null
            echo "   pushed two pop-ups"
            return 0
        fi
        sleep 0.5
        i=$((i + 1))
    done
}
push_popups_after_login &

# The demo account's password goes through an owner-only file, never a command line.
(umask 077 && printf '%s' "$DEMO_PASSWORD" > "$RUN_DIR/password")

if [ "$CLIENT_BUILT" = 1 ]; then
    case " $* " in
    *" --headless "*)
        echo "== running the headless client against the service; Ctrl+C ends it"
        if [ $# -eq 1 ]; then
            set -- --headless --user "$DEMO_USER" --password-file "$RUN_DIR/password" --top 10
        fi
        XDG_CONFIG_HOME="$RUN_DIR/config" QUORVEX_PROGRAM_DIR="$PROGRAM_DIR" build/quorvex "$@"
        exit $?
        ;;
    esac
    if [ -n "${DISPLAY:-}" ]; then
        echo "== running the client on $DISPLAY; log in as $DEMO_USER / $DEMO_PASSWORD"
        XDG_CONFIG_HOME="$RUN_DIR/config" QUORVEX_PROGRAM_DIR="$PROGRAM_DIR" build/quorvex "$@"
        exit $?
    fi
    SHOTS="$ROOT/build/demo-screenshots"
    rm -rf "$SHOTS"
    echo "== no display: running the client under Xvfb for ${QUORVEX_DEMO_SECONDS:-60} s"
    XDG_CONFIG_HOME="$RUN_DIR/config" sh scripts/demo_xvfb.sh "$ROOT/build" "$PROGRAM_DIR" \
        "$DEMO_USER" "$RUN_DIR/password" "$SHOTS" "${QUORVEX_DEMO_SECONDS:-60}"
    exit $?
fi

echo "== smoke check of the service (the client is not built)"
FAILED=0
check() { # name, url, text the answer must hold
    if body=$(curl -fsS --max-time 10 "$2" 2>&1) && printf '%s' "$body" | grep -q -- "$3"; then
        echo "   ok    $1"
    else
        echo "   FAIL  $1 ($2)"
        FAILED=1
    fi
}
check "RePass page gives a value for the demo password" "${DOMAIN}Nuvaro/Track/RePass.aspx?pwd=$DEMO_PASSWORD&param=param" "<div>[0-9a-f]"
check "RePass page gives none for a wrong password" "${DOMAIN}Nuvaro/Track/RePass.aspx?pwd=wrong" "<div></div>"
check "validation refuses an unknown token" "${DOMAIN}Nuvaro/UserCenter/Validate.aspx?UserName=demo&Validate=x&Version=0" "Failed"
check "main page" "${DOMAIN}Nuvaro/Index/Index.aspx" "<iframe"
check "stock data page" "${DOMAIN}web/stock/stock_data.aspx?Market=0&SECCODE=000001" "000001"
check "message page" "${DOMAIN}Nuvaro/Message/Message.aspx" "MessageView.aspx"
check "update list" "${DOMAIN}update/UpdateList.xml" "<UpdateItems"
if printf 'status\nquit\n' | curl -s --max-time 10 "telnet://127.0.0.1:$CONTROL_PORT" | grep -q '^OK quote='; then
    echo "   ok    control interface"
else
    echo "   FAIL  control interface"
    FAILED=1
fi
if [ "$FAILED" != 0 ]; then
    echo "The smoke check failed; the service's messages:" >&2
    cat "$RUN_DIR/server.log" >&2
    exit 1
fi

echo "The client is not built (build/quorvex is missing), so this script does not start it."
echo "The service works. Point a client at it with QUORVEX_PROGRAM_DIR=$PROGRAM_DIR."
if [ -t 0 ]; then
    echo "The service keeps running; press Enter (or Ctrl+C) to stop it."
    read -r _ || true
fi
