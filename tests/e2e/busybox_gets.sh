#!/usr/bin/env bash
# A hundred busybox reads of one-block files at once. Under that load busybox sends its request
# again (at 0.10, 0.25, 0.49 ... s) before the server has answered it, and the copies are still
# waiting on port 69 when the final ACK comes: each read is logged once as started and once as
# sent, and no packet reaches a client's port after its final ACK. To run it again and again
# under more load: scripts/soak.sh -b normal -l 8 -R e2e_busybox_gets
source "$(dirname "$0")/lib.sh"
if [ ! -x "$busybox" ]; then
    echo "SKIP: no busybox (scripts/fetch-busybox.sh unpacks one)"
    exit 77
fi
serve_both_ways
start_server

count=100
for i in $(seq $count); do
    head -c $((i * 5)) /dev/urandom >"$root/one-$i" # 5 to 500 bytes: one block each
done
head -c 100 /dev/urandom >"$root/last"

python3 "$e2e_dir/udp_watch.py" record "$work/udp" >"$work/watch.out" 2>&1 &
watch_pid=$!
for _ in $(seq 100); do
    grep -qx ready "$work/watch.out" && break
    sleep 0.05
done

pids=()
for i in $(seq $count); do
    busybox_get "one-$i" "$client/one-$i" >"$work/out$i" 2>&1 &
    pids+=($!)
done
wait "${pids[@]}"
# Port 69 is read in the order requests came: once a last request has been served, every copy
# that came before it has been judged.
hpa_get last "$client/last" >/dev/null 2>&1
for _ in $(seq 50); do
    logged 1 "Sent last to .*" && break
    sleep 0.1
done
stop_server
kill -TERM "$watch_pid"
wait "$watch_pid"

broken=() unstarted=() unsent=()
for i in $(seq $count); do
    same "$root/one-$i" "$client/one-$i" || broken+=("one-$i: $(tr '\n' ' ' <"$work/out$i")")
    logged 1 "Sending one-$i to [^(]*\(127\.0\.0\.1\)" || unstarted+=("one-$i")
    logged 1 "Sent one-$i to [^(]*\(127\.0\.0\.1\), $((i * 5)) bytes" || unsent+=("one-$i")
done
check "busybox read every file whole; not: ${broken[*]}" [ ${#broken[@]} -eq 0 ]
check "each read logged once as started; not: ${unstarted[*]}" [ ${#unstarted[@]} -eq 0 ]
check "each read logged once as sent; not: ${unsent[*]}" [ ${#unsent[@]} -eq 0 ]
check "none timed out or failed" logged 0 "(Timeout error|Error) sending one-.*"
python3 "$e2e_dir/udp_watch.py" late "$work/udp" >"$work/late"
check "every final ACK seen on the wire: $(tail -n 1 "$work/late")" \
    [ "$(tail -n 1 "$work/late")" = "finals $((count + 1))" ]
check "no packet to a client after its final ACK: $(head -n 3 "$work/late" | tr '\n' ';')" \
    [ "$(wc -l <"$work/late")" -eq 1 ]

finish
