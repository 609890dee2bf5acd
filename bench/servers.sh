# What the benchmarks share: starting and stopping drovemoor, a median, and a value read from a
# measuring tool's "key=value" output. Sourced; build, work and ours_port must be set.

wait_port() { # port: until something listens on it, 5 s at most
    for _ in $(seq 100); do
        ss -ulnH "sport = :$1" | grep -q . && return 0
        sleep 0.05
    done
    echo "nothing listens on UDP port $1" >&2
    return 1
}

start_ours() { # [executable]: this build's unless named
    QUORVANE_REGISTRY=$work/registry.sqlite3 QT_QPA_PLATFORM=offscreen \
        "${1:-$build/server/drovemoor}" >>"$work/drovemoor.out" 2>&1 &
    ours_pid=$!
    wait_port $ours_port
}

stop() { # pid
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

ours_pid=
stop_ours() { # the drovemoor that start_ours started, if it runs
    [ -n "$ours_pid" ] || return 0
    stop "$ours_pid"
    ours_pid=
}

value() { # key output
    sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
