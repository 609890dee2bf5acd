#!/usr/bin/env bash
# scripts/run-server.sh on a machine that has what building and running need and cannot reach
# the package mirror: it asks the mirror for nothing (busybox is the tests' alone) and starts the
# server. The scripts run from a copy of the repository's scripts folder with stand-ins for the
# package tools, the build and the program. Argument: the repository.
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$top"/scripts/{run-server.sh,install-deps.sh,fetch-busybox.sh} "$work/repo/scripts/"
# Every package is installed; the mirror cannot be reached.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "install ok installed"
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >>"$work/apt-get.calls"
echo "Could not resolve the mirror" >&2
exit 100
STUB
# The build leaves a program that says it started.
cat >"$work/repo/scripts/build.sh" <<'STUB'
#!/bin/sh
mkdir -p "$BUILD_DIR/server"
printf '#!/bin/sh\necho server started\n' >"$BUILD_DIR/server/drovemoor"
chmod +x "$BUILD_DIR/server/drovemoor"
STUB
chmod +x "$work"/bin/* "$work/repo/scripts/build.sh"
# Only the tools the scripts use: no busybox, whatever the machine has.
for tool in bash sh dirname grep sed mkdir chmod printf cat mktemp rm mv; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
limit=$(command -v timeout)
BUILD_DIR=$work/build PATH=$work/bin "$limit" 30 bash "$work/repo/scripts/run-server.sh" \
    >"$work/out" 2>&1
status=$?
failures=0
if [ "$status" != 0 ] || ! grep -qx "server started" "$work/out"; then
    echo "FAIL: run-server.sh did not start the server offline (status $status): $(cat "$work/out")"
    failures=1
fi
if [ -e "$work/apt-get.calls" ]; then
    echo "FAIL: run-server.sh asked the mirror: $(cat "$work/apt-get.calls")"
    failures=1
fi
# The full set, for the tests, does fetch busybox: refused here, and said so.
PATH=$work/bin "$limit" 30 bash "$work/repo/scripts/install-deps.sh" >/dev/null 2>&1
status=$?
if [ "$status" = 0 ]; then
    echo "FAIL: install-deps.sh for the tests passed without busybox and without a mirror"
    failures=1
fi
[ "$failures" = 0 ] && echo "run-server.sh starts the server offline"
[ "$failures" = 0 ]
