#!/bin/sh
# The windowed client on a machine without a display: a virtual X server with a window
# manager and a tray host, the client logging in through its dialog with the demo account,
# the quote list opened from the menu bar, and screenshots every few seconds into $SHOTS. Called by scripts/demo.sh.
#
#   demo_xvfb.sh BUILD_DIR PROGRAM_DIR USER PASSWORD_FILE SHOTS_DIR SECONDS
set -eu

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$@"
fi
BUILD=$1 PROGRAM_DIR=$2 USER_NAME=$3 PASSWORD_FILE=$4 SHOTS=$5 SECONDS_TO_RUN=$6
mkdir -p "$SHOTS"
PIDS=""
trap 'for p in $PIDS; do kill "$p" 2>/dev/null || true; done' EXIT
openbox >/dev/null 2>&1 &
PIDS="$PIDS $!"
sleep 1
trayer --edge bottom --align right --widthtype pixel --width 60 --heighttype pixel --height 24 \
    >/dev/null 2>&1 &
PIDS="$PIDS $!"
sleep 1
QUORVEX_PROGRAM_DIR="$PROGRAM_DIR" "$BUILD/quorvex" &
CLIENT=$!
PIDS="$CLIENT $PIDS"

i=0
while [ -z "$(xdotool search --onlyvisible --name '^Quorvex$' 2>/dev/null | head -1)" ]; do
    i=$((i + 1))
    if [ $i -ge 150 ]; then
        echo "The login dialog did not appear." >&2
        exit 1
    fi
    sleep 0.2
done
sleep 1
import -window root "$SHOTS/01-login.png"
xdotool type --delay 40 "$USER_NAME"
xdotool key Tab
xdotool type --delay 40 "$(cat "$PASSWORD_FILE")"
xdotool key Return
echo "   logged in through the dialog; screenshots go to $SHOTS for $SECONDS_TO_RUN s"
n=2
elapsed=0
while [ "$elapsed" -lt "$SECONDS_TO_RUN" ] && kill -0 "$CLIENT" 2>/dev/null; do
    sleep 5
    elapsed=$((elapsed + 5))
    import -window root "$SHOTS/$(printf '%02d' $n)-running.png"
    n=$((n + 1))
    if [ "$elapsed" -eq 10 ]; then
        # The quote list, opened the way a user does from the keyboard: Alt, the second item.
        FRAME=$(xdotool search --onlyvisible --name '^Quorvex - ' 2>/dev/null | head -1)
        if [ -n "$FRAME" ]; then
            xdotool windowactivate --sync "$FRAME" 2>/dev/null || true
            xdotool key --clearmodifiers alt
            sleep 0.3
            xdotool key Right Return
            echo "   opened the quote list"
        fi
    fi
done
echo "   done: $(ls "$SHOTS" | wc -l) screenshots in $SHOTS"
