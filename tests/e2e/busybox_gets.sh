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
    logged_now 1 "Sent last to .*" && break
    sleep 0.1
done
stop_server
kill -TERM "$watch_pid"
wait "$watch_pid"

# Two busybox clients may be given one port at the same time (both let the system share it),
# and then take each other's packets and answer each other's transfers: their reads are not held
# against the server.
python3 "$e2e_dir/udp_watch.py" late "$work/udp" >"$work/late"
shared=" $(grep '^shared ' "$work/late" | cut -d' ' -f2- | tr '\n' ' ')"
[ "$shared" = " " ] || echo "reads whose busybox shared its port with another's:$shared"
broken=() unstarted=() unsent=() skipped=0
for i in $(seq $count); do
    if [[ $shared == *" one-$i "* ]]; then
        skipped=$((skipped + 1))
        continue
    fi
    same "$root/one-$i" "$client/one-$i" || broken+=("one-$i: $(tr '\n' ' ' <"$work/out$i")")
    logged_now 1 "Sending one-$i to [^(]*\(127\.0\.0\.1\)" || unstarted+=("one-$i")
    logged_now 1 "Sent one-$i to [^(]*\(127\.0\.0\.1\), $((i * 5)) bytes" || unsent+=("one-$i")
done
check "busybox read every file whole; not: ${broken[*]}" [ ${#broken[@]} -eq 0 ]
check "each read logged once as started; not: ${unstarted[*]}" [ ${#unstarted[@]} -eq 0 ]
check "each read logged once as sent; not: ${unsent[*]}" [ ${#unsent[@]} -eq 0 ]
failures=$(grep -E " :(Timeout error|Error) sending one-" "$log")
for name in $shared; do
    failures=$(grep -v " sending $name to " <<<"$failures")
done
check "none timed out or failed: $(head -n 3 <<<"$failures" | tr '\n' ';')" [ -z "$failures" ]
finals=$(tail -n 1 "$work/late")
check "every final ACK seen on the wire: $finals" [ "${finals#finals }" -ge $((count + 1 - skipped)) ]
late_packets=$(grep -v '^shared \|^finals ' "$work/late" | head -n 3 | tr '\n' ';')
check "no packet to a client after its final ACK: $late_packets" [ -z "$late_packets" ]

finish
