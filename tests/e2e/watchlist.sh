#!/bin/sh
# End to end, on a real X server: the 自选股. Insert in the quote list adds the focused stock,
# F6 opens the 自选股 window with it, an alert set through its dialog fires as a pop-up once the
# service's `price` command moves the stock across it (left unseen, it closes itself and the
# tray blinks), and after a kill and a new start the list and its alert are still there.
# Screenshots go to $SHOTS (default: screenshots-watchlist/ in the build folder).
#
#   watchlist.sh BUILD_DIR
#
# Without a display it runs itself again under xvfb-run.
set -eu

BUILD=$(cd "${1:?usage: watchlist.sh BUILD_DIR}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$BUILD"
fi

. "$(dirname "$0")/e2e_common.sh"
e2e_begin e2e-watch screenshots-watchlist
# A runtime folder of its own: the single-instance lock lives there, and another client of the
# same user (another test run) must not take this one's place.
mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime"
start_service
start_desktop tray

# Starts the client, logs in through the dialog and waits for the validated tracking page.
start_and_login() {
    XDG_CONFIG_HOME="$WORK/config" QUORVEX_PROGRAM_DIR="$WORK/program" QUORVEX_DEBUG=1 \
        "$BUILD/quorvex" >"$WORK/client.log" 2>&1 &
    CLIENT_PID=$!
    # A remembered login may go ahead by itself; otherwise the boxes are filled afresh.
    i=0
    while [ -z "$(xdotool search --onlyvisible --name '^Quorvex$' 2>/dev/null | head -1)" ] &&
        ! grep -q "登陆成功。" "$WORK/client.log"; do
        i=$((i + 1))
        [ $i -lt $((150 * SLOW)) ] || fail "no login dialog"
        sleep 0.2
    done
    sleep 1
    if ! grep -q "登陆成功。" "$WORK/client.log"; then
        xdotool key ctrl+a
        xdotool type --delay 40 "e2e"
        xdotool key Tab ctrl+a
        xdotool type --delay 40 "$PASSWORD"
        xdotool key Return
    fi
    wait_log "登陆成功。" 30 || fail "no login"
    wait_log "tracking page: login validated" 30 || fail "the tracking page did not validate the login"
    sleep 1
    FRAME=$(frame_window --onlyvisible)
    [ -n "$FRAME" ] || fail "no main frame on screen"
    xdotool windowactivate --sync "$FRAME" 2>/dev/null || xdotool windowfocus --sync "$FRAME"
    sleep 0.5
}

start_and_login

# The quote list from the menu bar (Alt, the second item); Down focuses its first row, Insert
# adds that stock to the 自选股.
xdotool key --clearmodifiers alt
sleep 0.3
xdotool key Right Return
wait_log "quote list: [0-9]* rows changed" 10 || fail "the quote list showed no values"
sleep 1
xdotool key Down
sleep 0.3
xdotool key Insert
wait_log "自选股: [0-9]* added" 5 || fail "Insert did not add the focused stock"
CODE=$(sed -n 's/.*自选股: \([0-9]*\) added.*/\1/p' "$WORK/client.log" | head -1)
echo "added $CODE"

# F6 opens the 自选股 window with that one row.
xdotool key F6
wait_log "自选股 window: 1 rows" 5 || fail "F6 did not open the 自选股 window with the row"
sleep 1.5
shot 1-watchlist

# The row has the full quote (its previous close too), asked for again after the add.
wait_log "自选股 full reports asked for again" 5 || fail "the added stock's reports were not asked for"
# Down focuses the row; the context menu (the menu key) leads to 预警设置...; its first
# condition is 现价 ≥.
xdotool key Down
sleep 0.3
xdotool key Menu
sleep 0.5
xdotool key Down Down Return
wait_window '^预警设置' 5 || fail "no alert dialog"
sleep 0.5
# The limit 5 % above the previous close; the service then moves the price 6 % above it.
PREV=$(control "quote $CODE" | sed -n 's/^OK .*prev=\([0-9.]*\).*/\1/p')
[ -n "$PREV" ] || fail "the service gave no quote of $CODE"
LIMIT=$(LC_ALL=C awk -v p="$PREV" 'BEGIN { printf "%.2f", p * 1.05 }')
# The store writes the shortest decimal of the number: no trailing zeros.
STORED=$(echo "$LIMIT" | sed 's/0*$//; s/\.$//')
MOVE=$(LC_ALL=C awk -v p="$PREV" 'BEGIN { printf "%.2f", p * 1.06 }')
xdotool key Tab
xdotool type --delay 40 "$LIMIT"
shot 2-alert-dialog
xdotool key Return
wait_log "自选股: alerts of $CODE set" 5 || fail "the dialog did not set the alert"
grep -q "^$CODE price>=$STORED\$" "$WORK/config/Talvenor/Quorvex/Watchlist" || fail "the alert is not in the stored list"

# The service moves the stock across the limit: the alert's pop-up comes up with its text.
control "price $CODE $MOVE" | grep -q '^OK' || fail "the service did not take the price"
wait_log "价格预警: $CODE .* 现价 $MOVE ≥ $LIMIT" 10 || fail "the alert did not fire"
wait_log "pop-up shown: 价格预警" 5 || fail "the alert's pop-up did not show"
POPUP=""
i=0
while [ -z "$POPUP" ]; do
    POPUP=$(xdotool search --onlyvisible --name '^价格预警$' 2>/dev/null | head -1)
    i=$((i + 1))
    [ $i -lt 100 ] || fail "the alert's pop-up is not on screen"
    [ -n "$POPUP" ] || sleep 0.05
done
sleep 1
shot 3-alert-popup
[ "$(grep -c '价格预警: ' "$WORK/client.log")" -eq 1 ] || fail "the alert fired more than once"
# Left unseen, it closes itself and the tray blinks, as for a pushed message.
wait_log "pop-up closed: timed out" 20 || fail "the alert's pop-up did not close by itself"
wait_log "PostMessage(WMU_TRAY_START_BLANK)" 2 || fail "the tray did not blink for the unseen alert"

# A kill and a new start: the list and its alert are still there.
kill -9 "$CLIENT_PID"
wait "$CLIENT_PID" 2>/dev/null || true
CLIENT_PID=""
start_and_login
xdotool key F6
wait_log "自选股 window: 1 rows" 5 || fail "the 自选股 did not survive the restart"
sleep 1.5
shot 4-after-restart
grep -q "^$CODE price>=$STORED\$" "$WORK/config/Talvenor/Quorvex/Watchlist" || fail "the alert did not survive the restart"
echo "ok: Insert adds to 自选股, F6 opens it, the dialog's alert fires as a pop-up, the list survives a kill; screenshots in $SHOTS"
