#!/bin/sh
# End to end, on a real X server: the windowed client logs in through its dialog and then
# crashes on its GUI thread (the test-only trigger of a test build). Its reporter shows the
# question in a window of its own; Yes is pressed with the keyboard; the dump lands in the
# client's working folder and on a real FTP server, and the client ends with SIGSEGV. Then,
# with the crash path's bounds shortened: a question nobody answers closes itself as No and
# the client still ends with SIGSEGV; and a reporter that is missing is reported in a message
# box of the client's own program.
# Screenshots go to $SHOTS (default: screenshots-crash/ in the build folder).
#
#   crash_dialog.sh BUILD_DIR SOURCE_DIR
#
# Without a display it runs itself again under xvfb-run.
set -eu

BUILD=$(cd "${1:?usage: crash_dialog.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: crash_dialog.sh BUILD_DIR SOURCE_DIR}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$BUILD" "$SOURCE"
fi

. "$(dirname "$0")/e2e_common.sh"
e2e_begin crash screenshots-crash
mkdir -p "$WORK/ftp"

# The dump server: Debian's pyftpdlib under Debian's own interpreter; it ends when its input
# (a FIFO this shell holds open) closes.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
FTP_PASSWORD=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
mkfifo "$WORK/ftp.in"
exec 3<>"$WORK/ftp.in"
"$PY" "$SOURCE/tests/support/dump_ftp_server.py" "$WORK/ftp" dumps "$FTP_PASSWORD" <"$WORK/ftp.in" \
    >"$WORK/ftp.port" 2>"$WORK/ftp.log" &
FTP_PID=$!
i=0
until grep -q FTP_PORT "$WORK/ftp.port" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 150 ] || { cat "$WORK/ftp.log" >&2; echo "FAIL: the FTP server did not start" >&2; exit 1; }
    sleep 0.1
done
FTP_PORT=$(sed -n 's/FTP_PORT=//p' "$WORK/ftp.port")

start_service --dump-port "$FTP_PORT" --dump-user dumps --dump-password "$FTP_PASSWORD"
start_desktop

# Starts the client in $WORK/run$1 with a fresh configuration (nothing remembered) and the
# environment given after $1, and logs in through the dialog with typed keys.
start_client() {
    RUN="$WORK/run$1"
    shift
    mkdir -p "$RUN" "$RUN.config"
    : >"$WORK/client.log"
    # No core file: the exit status is what is checked.
    (cd "$RUN" && ulimit -c 0 && exec env QUORVEX_TEST_CRASH=gui-null XDG_CONFIG_HOME="$RUN.config" \
        XDG_STATE_HOME="$WORK/state" QUORVEX_PROGRAM_DIR="$WORK/program" QUORVEX_DEBUG=1 "$@" "$BUILD/quorvex") \
        >"$WORK/client.log" 2>&1 &
    CLIENT_PID=$!
    wait_window '^Quorvex$' 60 || fail "no login dialog (run $RUN)"
    sleep 1
    type_login
    xdotool key Return
    wait_log "登陆成功。" 30 || fail "no login"
}

# Waits for the client's end and checks that SIGSEGV ended it.
client_ends_with_sigsegv() {
    STATUS=0
    wait "$CLIENT_PID" || STATUS=$?
    CLIENT_PID=""
    [ "$STATUS" -eq 139 ] || fail "the client ended with $STATUS, not SIGSEGV's 139"
}

# Waits up to 30 s for the reporter's question window and sets ASK to it.
wait_for_question() {
    i=0
    ASK=""
    while [ -z "$ASK" ]; do
        ASK=$(xdotool search --onlyvisible --classname quorvex-crash-reporter 2>/dev/null | head -1)
        i=$((i + 1))
        [ $i -lt 150 ] || fail "the reporter asked nothing"
        sleep 0.2
    done
}

start_client 1

# The crash: the reporter's question comes up in its own window.
wait_for_question
[ "$(xdotool getwindowname "$ASK")" = "Quorvex" ] || fail "the question's caption is $(xdotool getwindowname "$ASK")"
sleep 1
shot 1-question
kill -0 "$CLIENT_PID" 2>/dev/null || fail "the client ended before the answer"
xdotool windowactivate --sync "$ASK" 2>/dev/null || xdotool windowfocus --sync "$ASK"
xdotool key Return

client_ends_with_sigsegv
[ -s "$RUN/Quorvex.dmp" ] || fail "no Quorvex.dmp in the working folder"
grep -q "CrashByNullWrite" "$RUN/Quorvex.txt" || fail "the text report does not name the crashing function"
# The typed password (a QString in the dialog, bytes in the login logic) stays out of the files.
"$PY" - "$PASSWORD" "$RUN/Quorvex.dmp" "$RUN/Quorvex.txt" <<'CHECK' || fail "the password is in the dump or the report"
import sys
secret = sys.argv[1]
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    for form in (secret.encode(), secret.encode("utf-16-le")):
        if form in data:
            print("%s holds the password at offset %d" % (path, data.index(form)), file=sys.stderr)
            sys.exit(1)
CHECK
REMOTE=$(ls "$WORK/ftp/Quorvex/DumpFile/"*.dmp 2>/dev/null | head -1)
[ -n "$REMOTE" ] || fail "nothing arrived on the FTP server"
cmp -s "$REMOTE" "$RUN/Quorvex.dmp" || fail "the uploaded dump differs from the local one"
echo "ok: question shown, Yes pressed, dump written and uploaded as $(basename "$REMOTE"), client ended with SIGSEGV"

# Nobody answers: the question closes itself after 3 s as No, and the client ends.
start_client 2 QUORVEX_TEST_CRASH_TIMES=10,3,10
wait_for_question
shot 2-unanswered
ASKED=$(date +%s)
client_ends_with_sigsegv
TOOK=$(($(date +%s) - ASKED))
[ "$TOOK" -le 8 ] || fail "the unanswered question kept the client for $TOOK s"
[ ! -e "$RUN/Quorvex.dmp" ] || fail "an unanswered question wrote a dump"
echo "ok: the unanswered question counted as No; the client ended with SIGSEGV $TOOK s after it came up"

# No reporter: the client's own program says so in a message box, which Return closes.
start_client 3 QUORVEX_TEST_CRASH_REPORTER="$WORK/no-such-reporter"
i=0
BOX=""
while [ -z "$BOX" ]; do
    for child in $(pgrep -P "$CLIENT_PID" 2>/dev/null); do
        BOX=$(xdotool search --onlyvisible --pid "$child" 2>/dev/null | head -1)
        [ -n "$BOX" ] && break
    done
    i=$((i + 1))
    [ $i -lt 150 ] || fail "no message box for the missing reporter"
    sleep 0.2
done
[ "$(xdotool getwindowname "$BOX")" = "Quorvex" ] || fail "the message's caption is $(xdotool getwindowname "$BOX")"
sleep 1
shot 3-missing-reporter
xdotool windowactivate --sync "$BOX" 2>/dev/null || xdotool windowfocus --sync "$BOX"
xdotool key Return
client_ends_with_sigsegv
grep -q "$WORK/no-such-reporter 文件不存在" "$WORK/client.log" || fail "the missing reporter is not logged"
echo "ok: the missing reporter was shown in a message box and logged; the client ended with SIGSEGV"
