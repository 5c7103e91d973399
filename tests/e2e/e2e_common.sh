# What the end-to-end scripts share; sourced after WORK and SHOTS are set.

fail() {
    echo "FAIL: $*" >&2
    echo "--- client log" >&2
    grep -v -E '^(datatype|CMySocket|MySocket|NODEDATA|SendBuffer)' "$WORK/client.log" | tail -40 >&2 || true
    shot failure
    exit 1
}
shot() {
    import -window root "$SHOTS/$1.png" 2>/dev/null || true
}
# Waits up to $2 seconds for a line matching $1 in the client's log.
wait_log() {
    i=0
    while [ $i -lt $(($2 * 10)) ]; do
        grep -q -- "$1" "$WORK/client.log" 2>/dev/null && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
