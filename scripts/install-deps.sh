#!/usr/bin/env bash
# Installs what is missing from Debian's packages. Run as root.
#
#   scripts/install-deps.sh          what building, running and testing need
#   scripts/install-deps.sh --run    only what building and running the program need
set -euo pipefail
build_and_run=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libsqlite3-dev libgl-dev libx11-dev
)
tests=(
    clang clang-format
    xvfb xauth openbox twm
    dbus dbus-daemon dbus-x11 iproute2 util-linux
    tftp-hpa atftp curl
    locales libc-l10n
    python3-xlib python3-dbus python3-gi gir1.2-glib-2.0
)
case "${1:-}" in
    --run) packages=("${build_and_run[@]}") ;;
    "") packages=("${build_and_run[@]}" "${tests[@]}") ;;
    *) sed -n '2,6p' "$0" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# busybox's tftp, as one more client of the end-to-end tests.
if [ "${1:-}" != --run ]; then
    "$(dirname "$0")/fetch-busybox.sh"
fi
