#!/bin/sh
# The Debian packages from build to removal:
#   sh tests/package/package_test.sh BUILD_DIR
# builds them with cpack, checks them with dpkg-deb and lintian and, as root, installs them,
# validates the installed desktop entry and metainfo, runs the installed client (its version,
# then the headless client against the installed development service with the program folder
# falling back to a temporary XDG data folder), removes them and checks that the user's data
# is still there. The machine is left as it was: the packages are removed whatever happens,
# and a machine that already has them installed keeps them (the install steps are skipped).
set -eu

BUILD=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
APP_ID=com.talvenor.Quorvex
PASSED=0
FAILED=0

ok() { echo "   ok    $1"; PASSED=$((PASSED + 1)); }
fail() { echo "   FAIL  $1"; FAILED=$((FAILED + 1)); }
check() { # description, command...
    what=$1
    shift
    if "$@" >"$WORK/check.log" 2>&1; then
        ok "$what"
    else
        fail "$what"
        sed 's/^/         /' "$WORK/check.log" | head -40
    fi
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-package.XXXXXX")
INSTALLED=0
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    if [ "$INSTALLED" = 1 ]; then
        dpkg -r quorvex quorvex-demo-server >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "-- building the packages"
rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack --config CPackConfig.cmake) >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log"
    echo "cpack failed"
    exit 1
}
CLIENT_DEB=$(ls "$BUILD"/packages/quorvex_*.deb 2>/dev/null | head -n 1)
DEMO_DEB=$(ls "$BUILD"/packages/quorvex-demo-server_*.deb 2>/dev/null | head -n 1)
if [ -z "$CLIENT_DEB" ] || [ -z "$DEMO_DEB" ]; then
    cat "$WORK/cpack.log"
    echo "cpack made no quorvex or quorvex-demo-server package"
    exit 1
fi
ok "cpack made $(basename "$CLIENT_DEB") and $(basename "$DEMO_DEB")"

echo "-- checking them"
dpkg-deb --info "$CLIENT_DEB" >"$WORK/client.info"
dpkg-deb --contents "$CLIENT_DEB" | awk '{print $6}' >"$WORK/client.files"
dpkg-deb --contents "$DEMO_DEB" | awk '{print $6}' >"$WORK/demo.files"
has_file() { grep -qx "$2" "$WORK/$1.files"; }
missing=""
for f in ./opt/quorvex/lib/quorvex/quorvex ./opt/quorvex/lib/quorvex/system-install ./usr/bin/quorvex \
         ./usr/share/applications/$APP_ID.desktop ./usr/share/metainfo/$APP_ID.metainfo.xml \
         ./usr/share/man/man1/quorvex.1.gz ./usr/share/icons/hicolor/scalable/apps/$APP_ID.svg \
         ./usr/share/doc/quorvex/copyright ./usr/share/doc/quorvex/changelog.gz; do
    has_file client "$f" || missing="$missing $f"
done
for size in 16 22 24 32 48 64 128 256; do
    has_file client "./usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png" || missing="$missing icon-$size"
done
check "the client package holds the program, its links, desktop entry, icons, metainfo and manual" \
    test -z "$missing"
[ -z "$missing" ] || echo "         missing:$missing"
check "the development service is only in its own package" \
    sh -c "! grep -q quorvex-demo-server '$WORK/client.files' && grep -qx ./opt/quorvex/lib/quorvex/quorvex-demo-server '$WORK/demo.files' && grep -qx ./usr/bin/quorvex-demo-server '$WORK/demo.files'"
check "the client's dependencies come from its libraries (dpkg-shlibdeps) plus the web helper" \
    sh -c "grep -E '^ Depends:' '$WORK/client.info' | grep -q 'libqt6widgets6' && grep -E '^ Depends:' '$WORK/client.info' | grep -q 'libqt6webenginecore6-bin' && grep -E '^ Depends:' '$WORK/client.info' | grep -q 'libc6'"
check "no maintainer script could touch the users' data on removal" \
    sh -c "dpkg-deb --ctrl-tarfile '$CLIENT_DEB' | tar -t | grep -Eq 'postrm|prerm' && exit 1 || exit 0"
for deb in "$CLIENT_DEB" "$DEMO_DEB"; do
    # Errors fail; warnings and notes are shown.
    if lintian --fail-on error "$deb" >"$WORK/lintian.log" 2>&1; then
        ok "lintian finds no error in $(basename "$deb")"
    else
        fail "lintian finds no error in $(basename "$deb")"
    fi
    sed 's/^/         /' "$WORK/lintian.log"
done

if [ "$(id -u)" -ne 0 ]; then
    echo "-- not root: installing the packages is skipped"
elif dpkg-query -W -f='${Status}' quorvex 2>/dev/null | grep -q "install ok installed" ||
     dpkg-query -W -f='${Status}' quorvex-demo-server 2>/dev/null | grep -q "install ok installed"; then
    echo "-- Quorvex packages are installed on this machine already: left alone, install steps skipped"
else
    echo "-- installing them"
    INSTALLED=1
    if ! DEBIAN_FRONTEND=noninteractive dpkg -i "$CLIENT_DEB" "$DEMO_DEB" >"$WORK/dpkg.log" 2>&1; then
        cat "$WORK/dpkg.log"
        fail "dpkg -i installs both packages"
    else
        ok "dpkg -i installs both packages"
        check "desktop-file-validate accepts the installed desktop entry" \
            desktop-file-validate /usr/share/applications/$APP_ID.desktop
        check "appstreamcli validate accepts the installed metainfo" \
            appstreamcli validate --no-net /usr/share/metainfo/$APP_ID.metainfo.xml
        check "the installed manual page is there" \
            sh -c "gzip -dc /usr/share/man/man1/quorvex.1.gz | grep -q '^.TH QUORVEX 1'"

        VERSION=$(env -u QUORVEX_PROGRAM_DIR quorvex --version 2>&1 | head -n 1 || true)
        check "quorvex --version on the PATH: '$VERSION'" \
            sh -c "[ \"\$(command -v quorvex)\" = /usr/bin/quorvex ] && echo '$VERSION' | grep -Eq '^quorvex \\(Quorvex\\) [0-9]+(\\.[0-9]+){3}\$'"

        # A user's session: its own home, data and configuration folders, no override.
        mkdir -p "$WORK/home"
        export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
        unset QUORVEX_PROGRAM_DIR
        USER_DIR="$XDG_DATA_HOME/Quorvex"
        PASSWORD=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
        quorvex-demo-server --write-settings "$USER_DIR" --user demo --password "$PASSWORD" \
            --tick-ms 200 --start-tick 5 >"$WORK/ports" 2>"$WORK/server.log" &
        SERVER_PID=$!
        i=0
        while [ $i -lt 300 ] && ! grep -q '^QUOTE_PORT=' "$WORK/ports" 2>/dev/null; do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.1
            i=$((i + 1))
        done
        if ! grep -q '^QUOTE_PORT=' "$WORK/ports"; then
            cat "$WORK/server.log"
            fail "the installed development service starts"
        else
            (umask 077 && printf '%s' "$PASSWORD" >"$WORK/password")
            quorvex --headless --user demo --password-file "$WORK/password" --top 3 --duration 12 \
                >"$WORK/client.out" 2>"$WORK/client.err" || true
            check "the installed headless client logs in and lists quotes" \
                sh -c "grep -q '^\[web\] ' '$WORK/client.out' && grep -q '^\[index\] ' '$WORK/client.out' && grep -q '^\[quotes\] top 3' '$WORK/client.out'"
            [ "$FAILED" = 0 ] || { sed 's/^/         /' "$WORK/client.out" "$WORK/client.err" | tail -30; }
            check "its files went to the user's data folder, none beside the installed program" \
                sh -c "[ -s '$USER_DIR/Data/cod.db' ] && [ ! -e /opt/quorvex/lib/quorvex/Data ] && [ ! -e '$USER_DIR/system-install' ]"
        fi
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=""

        echo "-- removing them"
        if dpkg -r quorvex quorvex-demo-server >"$WORK/dpkg.log" 2>&1; then
            INSTALLED=0
            ok "dpkg -r removes both packages"
        else
            cat "$WORK/dpkg.log"
            fail "dpkg -r removes both packages"
        fi
        check "the program is gone and the user's data is still there" \
            sh -c "[ ! -e /usr/bin/quorvex ] && [ ! -e /opt/quorvex/lib/quorvex/quorvex ] && [ -s '$USER_DIR/Settings.xml' ] && [ -s '$USER_DIR/Data/cod.db' ]"
    fi
fi

echo "package: $PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
