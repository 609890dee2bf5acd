#!/usr/bin/env bash
# Runs a command on the current X display under a window manager, as a desktop has one:
#
#   with_window_manager.sh openbox|twm COMMAND [ARGUMENTS...]
#
# Meant to run inside own_display.sh. The window manager starts first, and the command once it
# frames new windows; it is ended after the command. The exit status is the command's.
set -euo pipefail
wm=$1
shift
case $wm in
openbox) openbox --sm-disable &>/dev/null & ;;
twm) twm &>/dev/null & ;; # it names each font set it lacks
*) echo "with_window_manager.sh: no such window manager: $wm" >&2; exit 2 ;;
esac
manager=$!
trap 'kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null || true' EXIT
/usr/bin/python3 "$(dirname "$0")/server/x_windows.py" wm ||
    { echo "with_window_manager.sh: $wm frames no window" >&2; exit 1; }
status=0
"$@" || status=$?
exit "$status"
