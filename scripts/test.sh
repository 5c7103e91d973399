#!/bin/sh
# The test command: installs what is missing, builds Quorvex, runs every test, then runs the
# unit tests again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

sh scripts/deps.sh

export QT_QPA_PLATFORM=offscreen

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

echo "== tests"
(cd build && ctest --output-on-failure -j "$JOBS" --timeout 600 -LE gui)

# Widget and web tests get a virtual display (windows, tray, web engine) of a desktop's size
# and depth. The web engine runs as root here, which its sandbox refuses, and the virtual
# display has no GPU.
echo "== widget and web tests (virtual display)"
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --disable-gpu}"
if command -v xvfb-run >/dev/null 2>&1; then
    (cd build && xvfb-run -a -s "-screen 0 1280x800x24" \
        ctest --output-on-failure -j "$JOBS" --timeout 600 -L gui)
else
    (cd build && ctest --output-on-failure -j "$JOBS" --timeout 600 -L gui)
fi

# The Debian packages of this build: made, checked and, as root, installed, run and removed
# again (the machine is left as it was).
echo "== Debian packages"
sh tests/package/package_test.sh build

# Every target of tests/fuzz runs a little on every change (long runs: scripts/fuzz.sh).
echo "== fuzz targets, ${QUORVEX_FUZZ_SECONDS:-15} s each"
sh scripts/fuzz.sh all "${QUORVEX_FUZZ_SECONDS:-15}"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON \
      -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_UI=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$JOBS" -L unit --timeout 900)
echo "== restart soak under the sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -R '^RestartSoak[.]' --timeout 900)

echo "== all tests passed"
