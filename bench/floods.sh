#!/usr/bin/env bash
# What floods of cheap datagrams cost drovemoor, with tftpd-hpa's in.tftpd measured in the same
# run (bench/stallbench.c): the one thread's time for a read request whose wildcard name matches
# nothing among 20,000 files of 185-byte names, against a plain missing name's (in.tftpd's CPU
# time for the same request beside it); a 1,000,000-byte read alone and under 200 such requests
# a second (in.tftpd's too); and drovemoor's memory after 60,000 and after 300,000 refused
# requests.
#
# Run by bench/run.sh inside its network namespace, with BENCH_BUILD_DIR, BENCH_WORK (holding
# registry.sqlite3), BENCH_ROOT (the served root, holding mid.bin), and BENCH_HPA_PORT and
# BENCH_HPA_PID (the running in.tftpd) set. It starts drovemoor itself, afresh for each part.
# With BENCH_BEFORE naming another drovemoor executable (an earlier commit's, built the same
# way), each of drovemoor's figures is measured for that one too, in the same run.
set -euo pipefail

build=$BENCH_BUILD_DIR
work=$BENCH_WORK
root=$BENCH_ROOT
reps=${BENCH_REPS:-3}
hpa_port=$BENCH_HPA_PORT
hpa_pid=$BENCH_HPA_PID
stall=$build/bench/stallbench
ours_port=69
crowd=20000
name_length=185
wildcard='crowd185-*.cfg'
# Every byte of this one is in every name, so only matching tells: what no cheap test spares.
hard_wildcard='*crowd185-*crowd185-*'
plain=missing-plain.bin
cost_count=15
hpa_count=400
flood_rate=200
flood_cap=30
refused_mid=60000
refused_end=300000

. "$(dirname "$0")/servers.sh"

builds=("after:$build/server/drovemoor")
if [ -n "${BENCH_BEFORE:-}" ]; then
    builds=("before:$BENCH_BEFORE" "${builds[@]}")
fi

cleanup() {
    stop_ours
    find "$root" -maxdepth 1 -name 'crowd185-*' -delete
}
trap cleanup EXIT
# 20,000 files whose names are 185 bytes long: "crowd185-00001-" and padding.
pad=$(printf '%*s' $((name_length - 15)) '' | tr ' ' x)
(cd "$root" && seq -f "crowd185-%05g-$pad" 1 $crowd | xargs touch)
# The folder's listing is kept once its time lies behind the clock.
sleep 2

flood_read() { # port kind rate: the median seconds of $reps reads of mid.bin
    local t out
    for _ in $(seq "$reps"); do
        out=$("$stall" flood 127.0.0.1 "$1" "$2" 0 "$3" mid.bin "$root/mid.bin" $flood_cap)
        t=$(value seconds "$out")
        echo "${t%+}"
    done | median
}

hpa_wild=$(value ms "$("$stall" cpu 127.0.0.1 "$hpa_port" "$hpa_pid" "=$wildcard" 0 $hpa_count)")
hpa_alone=$(flood_read "$hpa_port" "=$plain" 0)
hpa_flooded=$(flood_read "$hpa_port" "=$wildcard" $flood_rate)

for entry in "${builds[@]}"; do
    label=${entry%%:*}
    binary=${entry#*:}
    echo "drovemoor $label ($binary):"

    start_ours "$binary"
    plain_ms=$(value ms "$("$stall" cost 127.0.0.1 $ours_port "$ours_pid" "=$plain" 0 $cost_count)")
    wild_ms=$(value ms "$("$stall" cost 127.0.0.1 $ours_port "$ours_pid" "=$wildcard" 0 \
        $cost_count)")
    hard_ms=$(value ms "$("$stall" cost 127.0.0.1 $ours_port "$ours_pid" "=$hard_wildcard" 0 \
        $cost_count)")
    awk -v p="$plain_ms" -v w="$wild_ms" -v h="$hard_ms" -v hpa="$hpa_wild" -v c=$crowd \
        -v n=$name_length -v pat="$wildcard" -v hard="$hard_wildcard" 'BEGIN {
        printf "  \"%s\" among %d files of %d-byte names (no match): thread busy %.3f ms per" \
               " request, a plain missing name %.3f ms: ratio %.2f  (target <= 2: %s);" \
               " in.tftpd %.3f ms CPU: ratio %.2f\n", pat, c, n, w, p, w / p,
               (w / p <= 2 ? "met" : "MISSED"), hpa, w / hpa
        printf "  \"%s\", whose bytes every name holds (no match): %.3f ms, ratio %.2f to the" \
               " plain missing name\n", hard, h, h / p
    }'

    alone=$(flood_read $ours_port "=$plain" 0)
    flooded=$(flood_read $ours_port "=$wildcard" $flood_rate)
    awk -v a="$alone" -v f="$flooded" -v ha="$hpa_alone" -v hf="$hpa_flooded" -v r=$flood_rate \
        -v cap=$flood_cap 'BEGIN {
        printf "  read 1,000,000 B alone %.3f s, under %d such requests a second %.3f s%s:" \
               " ratio %.2f  (target <= 2: %s); in.tftpd %.3f s and %.3f s: ratio %.2f\n",
               a, r, f, (f >= cap ? " (stopped at the cap)" : ""), f / a,
               (f / a <= 2 ? "met" : "MISSED"), ha, hf, hf / ha
    }'
    stop_ours

    start_ours "$binary"
    out=$("$stall" refusals 127.0.0.1 $ours_port "$ours_pid" $refused_end $refused_mid \
        $refused_end)
    awk -v rss="$(value rss_kib "$out")" -v lost="$(value unanswered "$out")" \
        -v m=$refused_mid -v e=$refused_end 'BEGIN {
        split(rss, r, ",")
        printf "  memory: VmRSS %.1f MiB at the start, %.1f MiB after %d refused requests," \
               " %.1f MiB after %d: %.1f MiB more at the end  (target < 12 MiB: %s)%s\n",
               r[1] / 1024, r[2] / 1024, m, r[3] / 1024, e, (r[3] - r[1]) / 1024,
               ((r[3] - r[1]) / 1024 < 12 ? "met" : "MISSED"),
               (lost > 0 ? sprintf(" [%d unanswered]", lost) : "")
    }'
    stop_ours
done
