#!/bin/sh
# End to end on a desktop without a notification area (a window manager, no tray host): after a
# login through the dialog the close box minimises the main frame instead of hiding it, a pushed
# pop-up whose texts are character references shows them as characters, the blinking that
# would go to the tray icon makes the minimised frame ask for attention, and 退出 on the frame's
# menu bar ends the program.
# Screenshots go to $SHOTS (default: screenshots-no-tray/ in the build folder).
#
#   no_tray.sh BUILD_DIR
#
# Without a display it runs itself again under xvfb-run.
set -eu

BUILD=$(cd "${1:?usage: no_tray.sh BUILD_DIR}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$BUILD"
fi

. "$(dirname "$0")/e2e_common.sh"
e2e_begin e2e-notray screenshots-no-tray
start_service
# A window manager for the close box and minimising; no tray host.
start_desktop

XDG_CONFIG_HOME="$WORK/config" QUORVEX_PROGRAM_DIR="$WORK/program" QUORVEX_DEBUG=1 \
    "$BUILD/quorvex" >"$WORK/client.log" 2>&1 &
CLIENT_PID=$!
wait_window '^Quorvex$' 30 || fail "no login dialog"
sleep $SLOW
grep -q "no notification area" "$WORK/client.log" || fail "the client did not notice that there is no tray"
type_login
xdotool key Return
wait_log "登陆成功。" 30 || fail "no login"
wait_log "tracking page: login validated" 30 || fail "the tracking page did not validate the login"
FRAME=$(frame_window)
[ -n "$FRAME" ] || fail "no main frame"
sleep 1
shot 1-main-frame

# The close box: the frame is minimised, still mapped for the window manager, and the program runs.
wmctrl -i -c "$FRAME" || fail "no close request could be sent"
wait_log "main frame minimised: no notification area" 10 || fail "the frame was not minimised"
sleep 1
xprop -id "$FRAME" WM_STATE | grep -q "Iconic" || fail "the frame is not iconic: $(xprop -id "$FRAME" WM_STATE)"
grep -q "main frame hidden to the tray" "$WORK/client.log" && fail "the frame was hidden"
kill -0 "$CLIENT_PID" || fail "the client ended"
shot 2-minimised

# A pushed pop-up written with character references (its subtitle separator among them), which
# closes itself after a second: its texts read as characters, and its timing out makes the
# minimised frame ask for attention instead of a blinking tray icon.
wait_popup_nodes
control 'popmsg all <?xml version="1.0" encoding="gb2312"?><PopMsg><Item><Title>&#25552;&#37266;</Title><Content>&#28006;&#21457;&#38134;&#34892;&#x40;#$&#26368;&#26032;&#20215;</Content><AutoClose Timer="1500">1</AutoClose></Item></PopMsg>' |
    grep -q '^OK' || fail "the service did not take the pop-up"
wait_log "pop-up shown: 提醒" 10 || fail "the pop-up's title did not read 提醒"
[ -n "$(xdotool search --onlyvisible --name '^提醒$' 2>/dev/null | head -1)" ] || fail "the pop-up is not on screen"
shot 3-popup
wait_log "no notification area: the main window asks for attention" 10 || fail "the timed-out pop-up asked for no attention"
sleep 0.5
xprop -id "$FRAME" WM_HINTS | grep -qi "urgency" ||
    xprop -id "$FRAME" _NET_WM_STATE | grep -q _NET_WM_STATE_DEMANDS_ATTENTION ||
    fail "the frame does not ask for attention: $(xprop -id "$FRAME" WM_HINTS _NET_WM_STATE)"

# Back from the minimised state, 退出(&X), which the menu bar carries without a tray, ends the
# program.
xdotool windowactivate --sync "$FRAME" 2>/dev/null || xdotool windowmap "$FRAME"
sleep 1
xprop -id "$FRAME" WM_STATE | grep -q "Normal" || fail "the frame did not come back"
shot 4-restored
xdotool key --clearmodifiers alt+x
i=0
while kill -0 "$CLIENT_PID" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt $((150 * SLOW)) ] || fail "退出 did not end the program"
    sleep 0.1
done
wait "$CLIENT_PID" && RC=0 || RC=$?
CLIENT_PID=""
[ "$RC" -eq 0 ] || fail "the program ended with $RC"
echo "ok: no tray: close box minimises, pop-up with references reads 提醒, attention asked, 退出 ends the program; screenshots in $SHOTS"
