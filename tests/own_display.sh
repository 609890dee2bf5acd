#!/usr/bin/env bash
# Runs a command on an X server of its own that no other test can reach or replace:
#
#   own_display.sh COMMAND [ARGUMENTS...]
#
# The command runs in a mount and network namespace of its own. Its /tmp/.X11-unix is a private
# tmpfs, where the X server puts its socket file (python-xlib connects there), and the network
# namespace holds the server's abstract socket (Qt and Xlib connect there). So every client in
# the command (Qt, python-xlib, the test's own hosts) talks to this one server, whatever display
# number another test's server has. DISPLAY names it; loopback is up. Needs root, as unshare does.
# The exit status is the command's.
set -euo pipefail
if [ "${OWN_DISPLAY_INSIDE:-}" != 1 ]; then
    mkdir -p /tmp/.X11-unix
    exec unshare --mount --net --propagation private env OWN_DISPLAY_INSIDE=1 bash "$0" "$@"
fi
unset OWN_DISPLAY_INSIDE XAUTHORITY
ip link set lo up
mount -t tmpfs -o mode=1777 own-display /tmp/.X11-unix

number=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$number" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$number"' EXIT
# The server writes its number once it listens; a loaded machine may take its time.
for _ in $(seq 600); do
    grep -q '^[0-9]\+$' "$number" && break
    kill -0 "$xvfb" 2>/dev/null || { echo "own_display.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
grep -q '^[0-9]\+$' "$number" || { echo "own_display.sh: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=:$(cat "$number")
status=0
"$@" || status=$?
exit "$status"
