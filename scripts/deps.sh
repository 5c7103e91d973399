#!/bin/sh
# Installs the Debian 12 packages that building, testing and running Quorvex need, when any is
# missing. Runs as root (or through sudo when it is available).
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config
qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
qt6-webengine-dev libqt6webenginecore6-bin
libpugixml-dev libcurl4-openssl-dev libsqlite3-dev zlib1g-dev libdeflate-dev libssl-dev
libglib2.0-dev
libgtest-dev libgmock-dev libbenchmark-dev
clang libclang-rt-14-dev
unicode-data python3 python3-pyftpdlib curl locales
libelf-dev libdw-dev gdb
xvfb xauth xdotool x11-utils trayer openbox wmctrl imagemagick fonts-wqy-microhei
dpkg-dev file lintian desktop-file-utils appstream
poppler-utils
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# A locale that writes decimals with a comma, for the tests that show numbers do not follow
# the process locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the de_DE.UTF-8 locale"
    SUDO=""
    if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    fi
    # localedef's status also counts warnings; whether the locale now exists is what matters.
    $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || true
    if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
        echo "warning: de_DE.UTF-8 could not be generated; tests that need it are skipped" >&2
    fi
fi
