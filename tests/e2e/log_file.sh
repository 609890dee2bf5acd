#!/usr/bin/env bash
# A log file that cannot be written, as an operator without a display sees it: the transfers go
# on, and stderr names the file and the reason once, and again only when the failure changes or
# after the file took lines again.
source "$(dirname "$0")/lib.sh"
serve_both_ways
folder=$work/logs
log=$folder/server.log
setting LogFile "$log"
echo "served" >"$root/r.txt"
start_server

told() { # the stderr lines about the log file
    grep -c "^Drovemoor: Error writing to log file ($log) ERROR->No such file or directory$" \
        "$work/server.err"
}
for i in 1 2 3; do
    hpa_get r.txt "$client/r$i.txt" >/dev/null 2>&1
    check "read $i with the log folder missing is served" same "$root/r.txt" "$client/r$i.txt"
done
# The stderr line comes with the transfer's first log line; the transfer's end is seen first.
check "a missing log folder is told once on stderr: $(tr '\n' ';' <"$work/server.err")" \
    [ "$(told)" = 1 ]
check "nothing else is said on stderr" [ "$(wc -l <"$work/server.err")" = 1 ]

mkdir "$folder"
hpa_get r.txt "$client/r4.txt" >/dev/null 2>&1
check "once the folder is there the lines are written" logged 2 "(Sending|Sent) r\.txt .*"
check "and nothing more is told" [ "$(told)" = 1 ]
rm -r "$folder"
hpa_get r.txt "$client/r5.txt" >/dev/null 2>&1
check "the folder gone again is told again, once" [ "$(told)" = 2 ]

finish
