#!/usr/bin/env bash
# Runs the whole suite again and again to find tests that fail at random, in the sanitizer build
# and the normal build, optionally with busy loops beside it, and prints each test that failed
# with its count. Not part of CI. Run as root, as the tests need.
#
#   scripts/soak.sh [-n RUNS] [-l BUSY_LOOPS] [-b asan|normal|both] [-R REGEX]
#
# Each failed run's output stays in soak-logs/ for a look afterwards. The suite's busybox check
# (a hundred busybox reads of one-block files at once: one start line and one end line each, no
# packet after a final ACK) runs in every run; under load and alone:
#
#   scripts/soak.sh -b normal -l 8 -n 50 -R e2e_busybox_gets
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=10 loops=0 builds=both only=
while getopts n:l:b:R: option; do
    case $option in
        n) runs=$OPTARG ;;
        l) loops=$OPTARG ;;
        b) builds=$OPTARG ;;
        R) only=$OPTARG ;;
        *) sed -n '2,12p' "$0" >&2; exit 2 ;;
    esac
done
case $builds in
    asan) builds=(asan) ;;
    normal) builds=(normal) ;;
    both) builds=(asan normal) ;;
    *) echo "soak.sh: -b takes asan, normal or both" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh"
declare -A dirs=([asan]=$top/build-asan [normal]=$top/build)
declare -A flags=([asan]="-DDROVEMOOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" [normal]=)
for build in "${builds[@]}"; do
    # shellcheck disable=SC2086
    BUILD_DIR=${dirs[$build]} "$top/scripts/build.sh" -DBUILD_TESTING=ON ${flags[$build]}
done

busy=()
stop_load() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$loops"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done

logs=$top/soak-logs
mkdir -p "$logs"
declare -A failed=()
for build in "${builds[@]}"; do
    for run in $(seq "$runs"); do
        log=$logs/$build-$run.log
        list=${dirs[$build]}/Testing/Temporary/LastTestsFailed.log
        rm -f "$list"
        started=$SECONDS
        (cd "${dirs[$build]}" &&
            ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                ctest --output-on-failure --no-tests=error --parallel "$(nproc)" \
                ${only:+-R "$only"}) >"$log" 2>&1 || true
        names=()
        [ -s "$list" ] && mapfile -t names < <(cut -d: -f2- "$list")
        for name in "${names[@]}"; do
            failed["$build $name"]=$((${failed["$build $name"]:-0} + 1))
        done
        [ ${#names[@]} -eq 0 ] && rm -f "$log"
        echo "$build run $run/$runs: $((SECONDS - started)) s, failed: ${names[*]:-none}"
    done
done

echo "== $runs runs per build, $loops busy loops beside them"
if [ ${#failed[@]} -eq 0 ]; then
    echo "no test failed"
    exit 0
fi
for key in "${!failed[@]}"; do
    echo "${failed[$key]} of $runs: $key"
done | sort -k4
exit 1
