#!/bin/sh
# End to end, on a real X server: the development quote service and the windowed client; a
# login through the dialog with typed keys, the main frame and its index panes, hiding to the
# tray with the close box, a second copy bringing the frame back, the tray menu, a pushed pop-up
# and its read receipt, then the quote list opened from the menu bar, the keyboard helper and a
# stock page in the browser window.
# Screenshots of each step go to $SHOTS (default: screenshots/ in the build folder).
#
#   windowed_client.sh BUILD_DIR
#
# Without a display it runs itself again under xvfb-run.
set -eu

BUILD=$(cd "${1:?usage: windowed_client.sh BUILD_DIR}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$BUILD"
fi

. "$(dirname "$0")/e2e_common.sh"
e2e_begin e2e screenshots
start_service
# A window manager gives the frame its close box; a tray host gives the icon its place.
start_desktop tray

XDG_CONFIG_HOME="$WORK/config" QUORVEX_PROGRAM_DIR="$WORK/program" QUORVEX_DEBUG=1 \
    "$BUILD/quorvex" >"$WORK/client.log" 2>&1 &
CLIENT_PID=$!

# The login dialog comes up with the focus in the user-name box.
wait_window '^Quorvex$' 30 || fail "no login dialog"
sleep 1
shot 1-login-dialog

# A second copy while the first is still in its login ends quietly and changes nothing.
second_copy() {
    XDG_CONFIG_HOME="$WORK/config" QUORVEX_PROGRAM_DIR="$WORK/program" timeout 20 "$BUILD/quorvex" \
        >"$WORK/second.log" 2>&1 || fail "the second copy did not end by itself ($?)"
}
second_copy
[ "$(xdotool search --onlyvisible --name '^Quorvex$' | wc -l)" -eq 1 ] || fail "a second login dialog appeared"
type_login
shot 2-login-typed
xdotool key Return

wait_log "登陆成功。" 30 || fail "no login"
wait_log "status pane 0: 上证[0-9]" 30 || fail "the Shanghai index pane did not fill"
wait_log "status pane 1: 深证[0-9]" 30 || fail "the Shenzhen index pane did not fill"
sleep 1
FRAME=$(frame_window --onlyvisible)
[ -n "$FRAME" ] || fail "no main frame on screen"
shot 3-main-frame
# Once the frame is shown the update thread fetches the service's signed list, once.
wait_log "自动更新已完成。" 30 || fail "the update thread did not run"
grep -q "签名无效\|没有签名" "$WORK/client.log" && fail "the service's update list was not accepted"
# The frame comes up maximised, its caption on screen.
xprop -id "$FRAME" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT || fail "the main frame is not maximised"

# The close box only hides the frame; the program lives on in the tray.
wmctrl -i -c "$FRAME" || fail "no close request could be sent"
wait_log "main frame hidden to the tray" 10 || fail "the frame did not hide"
sleep 1
[ -z "$(frame_window --onlyvisible)" ] || fail "the frame is still on screen"
kill -0 "$CLIENT_PID" || fail "the client ended"
shot 4-hidden-in-tray

# A second copy started now brings the hidden frame back and ends.
second_copy
wait_log "main frame shown" 10 || fail "the second copy did not bring the frame back"
sleep 1
[ -n "$(frame_window --onlyvisible)" ] || fail "the frame did not come back for the second copy"
shot 5-back-for-second-copy
wmctrl -i -c "$(frame_window --onlyvisible)" || fail "no close request could be sent"
sleep 1
[ -z "$(frame_window --onlyvisible)" ] || fail "the frame did not hide again"

# The tray icon sits in the tray host at the bottom right; its menu's first item opens the frame.
xdotool mousemove 1268 788 click 3
sleep 1
shot 6-tray-menu
xdotool key Down Return
# the second "main frame shown" line
i=0
until [ "$(grep -c 'main frame shown' "$WORK/client.log")" -ge 2 ]; do
    i=$((i + 1))
    [ $i -lt 100 ] || fail "the tray menu did not bring the frame back"
    sleep 0.1
done
sleep 1
[ -n "$(frame_window --onlyvisible)" ] || fail "the frame did not come back"
shot 7-back-from-tray

# The tracking page validated the login. The quote list opens from the menu bar with the keyboard:
# Alt reaches the bar, the second item is the list.
wait_log "tracking page: login validated" 20 || fail "the tracking page did not validate the login"
FRAME=$(frame_window --onlyvisible)
xdotool windowactivate --sync "$FRAME" 2>/dev/null || xdotool windowfocus --sync "$FRAME"
sleep 0.5

# A pop-up pushed by the service comes up at the bottom right of the work area without taking
# the focus from the frame; 忽略 closes it and the service records the read receipt.
wait_popup_nodes
ACTIVE_BEFORE=$(xdotool getactivewindow 2>/dev/null || true)
PUSHED=$(date +%s%N)
control "popup all 到价提醒|浦发银行(600000)@#\$最新价已到达您设置的提醒价位。|@receipt|" | grep -q '^OK id=' ||
    fail "the service did not take the pop-up"
ANSWERED=$(date +%s%N)
# The client logs the pop-up as it shows it; then the X server has it mapped.
i=0
until grep -q 'pop-up shown: 到价提醒' "$WORK/client.log"; do
    i=$((i + 1))
    [ $i -lt 1000 ] || fail "no pop-up within ten seconds of the push"
    sleep 0.01
done
SHOWN=$(date +%s%N)
POPUP=""
i=0
while [ -z "$POPUP" ]; do
    POPUP=$(xdotool search --onlyvisible --name '^到价提醒$' 2>/dev/null | head -1)
    i=$((i + 1))
    [ $i -lt 500 ] || fail "the pop-up window is not on screen"
    [ -n "$POPUP" ] || sleep 0.01
done
echo "pop-up shown $(((SHOWN - PUSHED) / 1000000)) ms after the push command was sent ($(((SHOWN - ANSWERED) / 1000000)) ms after the service answered it; found mapped by xdotool after $((($(date +%s%N) - PUSHED) / 1000000)) ms)"
sleep 0.5
AREA=$(xprop -root _NET_WORKAREA | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
read -r AX AY AW AH <<AREA_END
$AREA
AREA_END
POS=$(xdotool getwindowgeometry "$POPUP" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
SIZE=$(xdotool getwindowgeometry "$POPUP" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
echo "work area $AREA; pop-up at $POS, $SIZE"
[ "$SIZE" = "262 197" ] || fail "the pop-up is $SIZE, not 262 x 197"
[ "$POS" = "$((AX + AW - 262 - 16)) $((AY + AH - 197 - 35))" ] ||
    fail "the pop-up is at $POS, not at the bottom right of the work area $AREA"
[ "$(xdotool getactivewindow 2>/dev/null || true)" = "$ACTIVE_BEFORE" ] || fail "the pop-up took the focus"
shot 8-popup
xdotool mousemove --window "$POPUP" 170 175 click 1
wait_log "pop-up closed: read receipt sent" 5 || fail "忽略 did not close the pop-up with a read receipt"
i=0
until control receipts | grep -q '^OK 1'; do
    i=$((i + 1))
    [ $i -lt 50 ] || fail "the service recorded no read receipt"
    sleep 0.1
done
[ -z "$(xdotool search --onlyvisible --name '^到价提醒$' 2>/dev/null)" ] || fail "the pop-up is still on screen"

xdotool windowactivate --sync "$FRAME" 2>/dev/null || xdotool windowfocus --sync "$FRAME"
sleep 0.5
CHANGED_BEFORE=$(grep -c 'quote list: [0-9]* rows changed' "$WORK/client.log" || true)
xdotool key --clearmodifiers alt
sleep 0.3
xdotool key Right Return
OPENED=$(date +%s%N)
# Live values within three seconds of the command: a drain that changed rows.
i=0
until [ "$(grep -c 'quote list: [0-9]* rows changed' "$WORK/client.log" || true)" -gt "$CHANGED_BEFORE" ]; do
    i=$((i + 1))
    [ $i -lt 30 ] || fail "the quote list showed no values within three seconds"
    sleep 0.1
done
echo "quote list live after $((($(date +%s%N) - OPENED) / 1000000)) ms"
sleep 1.5
shot 9-quote-list

# Typing in the list opens the keyboard helper with results; Enter opens the first one's page.
# The keys come faster than the helper's window gets the focus: those typed meanwhile reach its
# field all the same, so the first result is a 601 code, not the 600000 that "6" alone lists.
xdotool type --delay 1 "601"
wait_log "key helper: [1-9][0-9]* results" 5 || fail "typing did not open the helper with results"
[ -n "$(xdotool search --onlyvisible --name '键盘精灵' 2>/dev/null | head -1)" ] || fail "no helper window"
sleep 0.5
shot 10-key-helper
xdotool key Return
wait_log "key helper: opening " 5 || fail "Enter did not open the selected stock"
CODE=$(sed -n 's/.*key helper: opening \([0-9]*\).*/\1/p' "$WORK/client.log" | tail -1)
case "$CODE" in 601*) ;; *) fail "the helper opened $CODE: keys typed while it opened were lost" ;; esac
wait_log "browser window page: .* $CODE 跟踪日志" 20 || fail "the browser window did not show the page of $CODE"
PAGE=$(xdotool search --onlyvisible --name "$CODE" 2>/dev/null | head -1)
[ -n "$PAGE" ] || fail "the page of $CODE is not on screen"
# The window's caption is on screen too: the page area starts at least a frame's top below the
# screen's top edge.
PAGE_TOP=$(xwininfo -id "$PAGE" | sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p')
CAPTION=$(xprop -id "$PAGE" _NET_FRAME_EXTENTS | sed -n 's/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p')
echo "browser window: page area at y=$PAGE_TOP, caption ${CAPTION:-?} high"
[ -n "$PAGE_TOP" ] && [ "${CAPTION:-0}" -gt 0 ] && [ "$PAGE_TOP" -ge "$CAPTION" ] ||
    fail "the browser window's caption is off screen"
sleep 1
shot 11-stock-page
echo "ok: single instance, login, index panes, tray and back, pop-up and receipt, quote list live, helper, stock page; screenshots in $SHOTS"
