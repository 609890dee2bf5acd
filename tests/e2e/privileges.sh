#!/usr/bin/env bash
# What the server may do, run as root: it sends only files that everybody may read, keeps only
# the capabilities that serving uses (read from /proc for every thread), and uploads still go
# where root's would: into another user's folder, and over another user's file in a folder with
# the sticky bit, which the upload replaces.
source "$(dirname "$0")/lib.sh"
serve_both_ways
nobody=65534
# Everybody may look into the test's folders, as into a root folder of the operator's choice.
chmod 755 "$work"
echo "for everyone" >"$root/public.txt"
chmod 644 "$root/public.txt"
echo "root's own" >"$root/root600.txt"
chmod 600 "$root/root600.txt"
echo "another user's" >"$root/nobody600.txt"
chown "$nobody:$nobody" "$root/nobody600.txt"
chmod 600 "$root/nobody600.txt"
echo "the group's" >"$root/group640.txt"
chmod 640 "$root/group640.txt"
ln -s root600.txt "$root/to-private"
echo "mine" >"$work/w.txt"
mkdir "$root/theirs" "$root/shared"
chown "$nobody:$nobody" "$root/theirs"
chmod 755 "$root/theirs"
chmod 1777 "$root/shared"
echo "old" >"$root/shared/theirs.txt"
chown "$nobody:$nobody" "$root/shared/theirs.txt"
chmod 666 "$root/shared/theirs.txt"
start_server

# Capabilities, by number: 1 CAP_DAC_OVERRIDE, 3 CAP_FOWNER, 10 CAP_NET_BIND_SERVICE.
kept=000000000000040a
caps_of() { # status file: its sets in one line
    awk '/^(CapInh|CapPrm|CapEff|CapBnd|CapAmb|NoNewPrivs):/ { printf "%s%s ", $1, $2 }' "$1"
}
expected="CapInh:0000000000000000 CapPrm:$kept CapEff:$kept CapBnd:0000000000000000 CapAmb:0000000000000000 NoNewPrivs:1 "
threads=0
for status in /proc/"$server_pid"/task/*/status; do
    threads=$((threads + 1))
    check "thread $(basename "$(dirname "$status")") keeps only what serving uses: $(caps_of "$status")" \
        [ "$(caps_of "$status")" = "$expected" ]
done
check "the server has threads to look at" [ "$threads" -ge 1 ]

# Reads: only files that everybody may read.
hpa_get public.txt "$client/public.txt" >/dev/null 2>&1
check "a file everybody may read is served" same "$root/public.txt" "$client/public.txt"
refused='error 2 TFTP Error: File Open Error 5'
for name in root600.txt nobody600.txt group640.txt to-private; do
    answer=$(raw get "$name" "$client/$name" 2>&1)
    check "$name is refused as a file that cannot be opened: got '$answer'" \
        [ "$answer" = "$refused" ]
    check "$name: nothing of it reached the client" [ ! -s "$client/$name" ]
    check "$name: the refusal is logged" logged 1 \
        "TFTP Error from 127\.0\.0\.1 requesting $name : File Open Error 5"
done

# Uploads, as root's would go.
hpa_put "$work/w.txt" theirs/new.txt >/dev/null 2>&1
check "an upload into another user's folder is stored" same "$work/w.txt" "$root/theirs/new.txt"
hpa_put "$work/w.txt" shared/theirs.txt >/dev/null 2>&1
check "an upload over another user's file in a sticky folder replaces it" \
    same "$work/w.txt" "$root/shared/theirs.txt"
check "the replaced file is the server's own, made anew" \
    [ "$(stat -c %u "$root/shared/theirs.txt")" = 0 ]
check "uploads are logged as received" logged 2 "Received .* 5 bytes"

finish
