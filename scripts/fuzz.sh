#!/bin/sh
# Builds the fuzz targets of tests/fuzz (libFuzzer through clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs one target or all of them over their seed
# corpus for a number of seconds each, as many targets at a time as the machine has cores.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      (default: all, 60 seconds each)
#
# New inputs go to build-fuzz/corpus/TARGET (kept between runs), findings to
# build-fuzz/findings/TARGET/. A finding is fixed and its input added to
# tests/fuzz/corpus/TARGET as a regression case. Exits non-zero when a target fails.
set -eu

cd "$(dirname "$0")/.."
TARGET=${1:-all}
SECONDS_EACH=${2:-60}
JOBS=$(nproc 2>/dev/null || echo 2)
BUILD=${QUORVEX_FUZZ_BUILD:-build-fuzz}

case "$SECONDS_EACH" in
    ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a number" >&2; exit 2 ;;
esac

all_targets() {
    for f in tests/fuzz/*.cpp; do
        basename "$f" .cpp
    done
}

if [ "$TARGET" = all ]; then
    TARGETS=$(all_targets)
elif [ -f "tests/fuzz/$TARGET.cpp" ]; then
    TARGETS=$TARGET
else
    echo "fuzz.sh: no target $TARGET; the targets are:" $(all_targets) >&2
    exit 2
fi

echo "== fuzz targets: build ($BUILD)"
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEX_BUILD_FUZZ=ON -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF \
    -DQUORVEX_BUILD_UI=OFF $LAUNCHER >/dev/null
if [ "$TARGET" = all ]; then
    cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets
else
    cmake --build "$BUILD" -j "$JOBS" --target "fuzz_$TARGET"
fi

# Files written by the targets go to memory where there is some (fsync costs nothing there),
# in a folder of this run that goes away with it, whatever a target leaves behind.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=$(mktemp -d /dev/shm/quorvex-fuzz.XXXXXX)
else
    TMPDIR=$(mktemp -d)
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT INT TERM

# One target: its run, then a status file the summary reads back in target order.
run_target() {
    t=$1
    seeds="tests/fuzz/corpus/$t"
    work="$BUILD/corpus/$t"
    findings="$BUILD/findings/$t"
    log="$BUILD/fuzz-$t.log"
    mkdir -p "$work" "$findings"
    set -- -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$findings/"
    case "$t" in
        settings_xml|settings_push|xml_documents|popup_document|update_list) dict=tests/fuzz/xml.dict ;;
        *) dict=tests/fuzz/$t.dict ;;
    esac
    if [ -f "$dict" ]; then
        set -- "$@" -dict="$dict"
    fi
    echo "== fuzz $t: ${SECONDS_EACH}s"
    if "$BUILD/fuzz_$t" "$@" "$work" "$seeds" >"$log" 2>&1; then
        echo ok >"$BUILD/fuzz-$t.status"
    else
        echo FAILED >"$BUILD/fuzz-$t.status"
    fi
}

# A libFuzzer run keeps one core busy, so the targets run as many at a time as there are
# cores: the same seconds each, in a fraction of the wall time.
running=0
for t in $TARGETS; do
    rm -f "$BUILD/fuzz-$t.status"
    run_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait
        running=0
    fi
done
wait

failed=""
summary=""
for t in $TARGETS; do
    log="$BUILD/fuzz-$t.log"
    status=$(cat "$BUILD/fuzz-$t.status" 2>/dev/null || echo FAILED)
    if [ "$status" != ok ]; then
        failed="$failed $t"
        tail -n 60 "$log" >&2
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    units=$(ls "$BUILD/corpus/$t" | wc -l)
    line=$(printf '%-16s %-6s %10s runs %8s exec/s  corpus %s' "$t" "$status" "${runs:-?}" "${rate:-?}" "$units")
    echo "$line"
    summary="$summary
$line"
done

echo "== fuzz summary (${SECONDS_EACH}s per target)$summary"
if [ -n "$failed" ]; then
    echo "fuzz.sh: failed:$failed (inputs in $BUILD/findings/)" >&2
    exit 1
fi
