#!/bin/sh
# Installs the Debian 12 packages that building, testing and running Quorvex need, when any is
# missing. Runs as root (or through sudo when it is available).
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config
qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
qt6-webengine-dev libqt6webenginecore6-bin
libpugixml-dev libcurl4-openssl-dev libsqlite3-dev zlib1g-dev libdeflate-dev libssl-dev
libgtest-dev libgmock-dev libbenchmark-dev
unicode-data python3 curl
libelf-dev libdw-dev gdb python3-pyftpdlib
xvfb xauth xdotool x11-utils trayer openbox wmctrl imagemagick fonts-wqy-microhei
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
