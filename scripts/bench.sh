#!/bin/sh
# Builds and runs every benchmark; each prints its ratio against the baseline it measures in
# the same run. A benchmark that fails is reported and the others still run; the script then
# ends with a non-zero status.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
failed=""
for b in build/bench_*; do
    # The build keeps folders of the same prefix (bench_*_autogen) beside the programs.
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $b"
    if ! "$b" "$@"; then
        echo "== $b FAILED" >&2
        failed="$failed $b"
    fi
done
if [ -n "$failed" ]; then
    echo "Benchmarks that failed:$failed" >&2
    exit 1
fi
