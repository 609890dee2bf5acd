#!/usr/bin/env bash
# Clients that stop in the middle of a transfer. One that says so with an ERROR ends its transfer
# at once. Of the silent ones, the server repeats the last packet after 6.5 s, 13 s and 19.5 s,
# ends the transfer on its time-out at 26 s (real time) with an ERROR, serves other clients all
# the while, and afterwards holds no socket or file it did not hold before.
source "$(dirname "$0")/lib.sh"
serve_both_ways
start_server

head -c 1000000 /dev/urandom >"$root/silent"
head -c 1000000 /dev/urandom >"$root/gone"
head -c 100000 /dev/urandom >"$root/small"
head -c 100000 /dev/urandom >"$root/aborted"
hpa_get small "$client/warm-up" >/dev/null 2>&1

# Network boot firmware asks for the file with its size option, takes DATA 1 and answers it with
# ERROR 4: the read ends at once as failed, and nothing more goes to the client, which listens
# past the first repeat's time while the rest goes on.
raw abort-get aborted --option tsize 0 --listen 8 >"$work/aborted" 2>&1 &
aborted=$!
aborted_line="Error sending aborted to [^(]*\(127\.0\.0\.1\), 0 bytes : ERROR 4 from the client: User aborted download"
for _ in $(seq 10); do
    logged_now 1 "$aborted_line" && break
    sleep 0.1
done
check "a read that its client ends with ERROR 4 is logged as failed within a second" \
    logged_now 1 "$aborted_line"
before=$(open_descriptors)

# A reader that takes two blocks, acknowledges the first and falls silent while still listening;
# a writer that sends two blocks and falls silent; a reader that takes two blocks and is gone.
raw stall-get silent --blocks 2 --listen 30 >"$work/silent-reader" 2>&1 &
silent_reader=$!
raw stall-put stalled --blocks 2 --listen 30 >"$work/silent-writer" 2>&1 &
silent_writer=$!
raw stall-get gone --blocks 2 >"$work/gone-reader" 2>&1
# Each of the three stalled transfers holds a socket and a file once its client has been served;
# the two in the background may be served later than the one in front.
held() { [ "$(open_descriptors)" -ge $((before + 6)) ]; }
for _ in $(seq 300); do
    held && break
    sleep 0.1
done
check "the stalled transfers hold their sockets and files: $before before, $(open_descriptors) now" held

# Others are served meanwhile, all through the time-out.
for round in 1 2 3 4 5; do
    hpa_get small "$client/hpa-$round" >/dev/null 2>&1
    check "round $round: tftp-hpa read while others stall" same "$root/small" "$client/hpa-$round"
    atftp_put "$root/small" "atftp-$round" >/dev/null 2>&1
    check "round $round: atftp write while others stall" same "$root/small" "$root/atftp-$round"
    curl_get small "$client/curl-$round" >/dev/null 2>&1
    check "round $round: curl read while others stall" same "$root/small" "$client/curl-$round"
    sleep 4.5
done

wait "$silent_reader" "$silent_writer" "$aborted"
check "the client that ended its read hears nothing more: $(tr '\n' ';' <"$work/aborted")" \
    [ ! -s "$work/aborted" ]

# "SECONDS OPCODE BLOCK" per datagram after the silence: three repeats, then the time-out ERROR.
timeline() { # file, "OPCODE BLOCK" of the repeats, ERROR text
    awk -v repeat="$2" -v error="error 0 $3" '
        function near(t, want) { return t > want - 1.5 && t < want + 1.5 }
        { rest = $0; sub(/^[^ ]+ /, "", rest) }
        NR <= 3 && !(rest == repeat && near($1, 6.5 * NR)) { bad = 1 }
        NR == 4 && !(rest == error && near($1, 26)) { bad = 1 }
        END { exit bad || NR != 4 }' "$1"
}
check "silent reader: block 2 again at 6.5, 13, 19.5 s, the time-out ERROR at 26 s: $(
    tr '\n' ';' <"$work/silent-reader")" \
    timeline "$work/silent-reader" "3 2" \
    "Quorvane TFTP Server is running, but times out waiting for YOU to ACK data."
check "silent writer: ACK 2 again at 6.5, 13, 19.5 s, the time-out ERROR at 26 s: $(
    tr '\n' ';' <"$work/silent-writer")" \
    timeline "$work/silent-writer" "4 2" \
    "Quorvane TFTP Server is running, but times out waiting for client to send data."
check "the silent read ends as timed out" \
    logged 1 "Timeout error sending silent from [^(]*\(127\.0\.0\.1\), 512 bytes"
check "the silent write ends as timed out" \
    logged 1 "Timeout error receiving stalled from [^(]*\(127\.0\.0\.1\), 0 bytes"
check "the part received of the silent write stays" [ "$(stat -c %s "$root/stalled")" -eq 1024 ]
check "the read of the vanished client ends too" \
    logged 1 "Timeout error sending gone from [^(]*\(127\.0\.0\.1\), 512 bytes"
descriptors_settle "$before"
check "no socket or file left open: $before before, $(open_descriptors) after" \
    [ "$(open_descriptors)" -eq "$before" ]

finish
