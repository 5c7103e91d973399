#!/bin/sh
# The windowed client under AddressSanitizer and UndefinedBehaviorSanitizer, end to end: it logs
# in, takes a pushed pop-up, is minimised and restored and exits through 退出 (tests/e2e/no_tray.sh),
# and the run must end with status 0 and no sanitizer report. Not part of the test command (the
# sanitized windowed build takes long on a small machine); run it after changing start-up or
# shutdown.
#
#   scripts/sanitized_e2e.sh [BUILD_DIR]      (default: build-asan-ui)
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build-asan-ui}
JOBS=$(nproc 2>/dev/null || echo 2)

sh scripts/deps.sh

LAUNCHER=""
command -v ccache >/dev/null 2>&1 && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON \
      -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_UI=ON $LAUNCHER >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target quorvex quorvex-demo-server quorvex-crash-reporter

# The reports go to files of their own (the client's log is removed with the test's work folder).
REPORTS="$ROOT/$BUILD/sanitizer-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"

# Qt unloads its plugins at exit, before the leak check: memory a plugin's globals still hold
# then looks leaked from an "<unknown module>". A dlclose that keeps every module mapped lets
# the check see those roots (and name the library of any real leak).
cc -shared -fPIC -O2 -o "$REPORTS/libkeepmodules.so" -x c - <<'KEEP'
int dlclose(void *handle) { (void)handle; return 0; }
KEEP

# The web engine refuses its sandbox as root and the virtual display has no GPU. Its own
# allocator pairs new and delete of different sizes inside the library, which is not ours to
# fix, so that one check is off; every leak outside the libraries in lsan_third_party.supp
# fails the run.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --disable-gpu}"
export ASAN_OPTIONS="detect_leaks=1:new_delete_type_mismatch=0:verify_asan_link_order=0:log_path=$REPORTS/asan"
export LSAN_OPTIONS="suppressions=$ROOT/tests/e2e/lsan_third_party.supp:print_suppressions=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
export QUORVEX_E2E_SLOW=3
LD_PRELOAD="$REPORTS/libkeepmodules.so" sh tests/e2e/no_tray.sh "$BUILD"

# The client exited with status 0; no report of any of the programs may hold an error.
if grep -l -E "ERROR: |runtime error" "$REPORTS"/asan.* "$REPORTS"/ubsan.* 2>/dev/null; then
    cat "$REPORTS"/asan.* "$REPORTS"/ubsan.* 2>/dev/null >&2
    echo "FAIL: a sanitizer reported an error (reports in $REPORTS)" >&2
    exit 1
fi
echo "ok: the windowed client ran end to end under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer with no report"
[ -n "$(ls "$REPORTS"/asan.* 2>/dev/null)" ] && { echo "suppressed third-party leaks:"; cat "$REPORTS"/asan.*; }
exit 0
