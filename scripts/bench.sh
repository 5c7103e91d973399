#!/bin/sh
# Builds and runs every benchmark; each prints its ratio against the baseline it measures in
# the same run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
for b in build/bench_*; do
    [ -x "$b" ] || continue
    echo "== $b"
    "$b" "$@"
done
