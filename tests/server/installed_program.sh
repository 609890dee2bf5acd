#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a program that runs from there: it serves, offers
# its tip of the day, finds its help and shows its About box (the About library loaded from the
# prefix), with qreg beside it. The program runs on a display of the test's own, in that
# display's network namespace, where it binds port 69. Argument: the build folder.
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/checks.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1
status=$?
check "cmake --install succeeds: $(tail -3 "$work/install.out")" "[ $status = 0 ]"
check "the program is a command of the prefix" '[ -x "$prefix/bin/drovemoor" ]'
check "qreg is a command of the prefix" '[ -x "$prefix/bin/qreg" ]'
folder=$(dirname "$(readlink -f "$prefix/bin/drovemoor")")
check "the program's folder lies in the prefix: $folder" '[[ $folder == "$prefix"/* ]]'
for file in plugins/libkelvaring.so plugins/libmirrowick_tipdialog.so plugins/Y2.dll \
    plugins/S2.dll Help/Quorvane.chm; do
    check "$file is beside the program" "[ -s '$folder/$file' ]"
done

export QUORVANE_REGISTRY=$work/registry.sqlite3
key='HKLM\Software\Quorvane.Net\TFTP Server\Config'
mkdir -p "$work/root"
echo served >"$work/root/hello.txt"
for setting in "RootDir $work/root" "ReceiveOnly False" "TaskBar False" "LogFile $work/log.txt"; do
    "$prefix/bin/qreg" add "$key" /v "${setting%% *}" /d "${setting#* }" >/dev/null
done
check "qreg of the prefix stores settings" \
    '"$prefix/bin/qreg" query "$key" /v RootDir | grep -qF "$work/root"'

cat >"$work/run.sh" <<'INNER'
set -u
unset QT_QPA_PLATFORM
program=$1 work=$2 x=$3 folder=$4
"$program" 2>"$work/program.err" &
pid=$!
"$x" wait "Tip of the Day" && echo tip >>"$work/result"
"$x" close "Tip of the Day"
# The window shows once port 69 is bound.
"$x" wait "TFTP Server" &&
    (cd "$work" && timeout 10 tftp 127.0.0.1 -m binary -c get hello.txt fetched.txt) &&
    cmp -s "$work/root/hello.txt" "$work/fetched.txt" && echo served >>"$work/result"
"$x" keys "TFTP Server" F1
"$x" wait "Quorvane.Net TFTP Server Help" && echo help >>"$work/result"
"$x" close "Quorvane.Net TFTP Server Help"
"$x" keys "TFTP Server" alt+h && "$x" popup && "$x" keys - a
"$x" untitled && echo about >>"$work/result"
grep -qF "$folder/plugins/libkelvaring.so" "/proc/$pid/maps" && echo "about library" >>"$work/result"
kill "$pid"
wait "$pid"
echo "status=$?" >>"$work/result"
INNER
if command -v Xvfb >/dev/null && /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    bash "$here/../own_display.sh" bash "$work/run.sh" "$prefix/bin/drovemoor" "$work" \
        "$here/x_windows.py" "$folder"
    result=$(tr '\n' ';' <"$work/result")
    for seen in tip served help about "about library" status=0; do
        check "the installed program: $seen ($result $(tr '\n' ';' <"$work/program.err"))" \
            "grep -qx '$seen' '$work/result'"
    done
else
    echo "SKIP: no Xvfb or python3-xlib for the installed program on a display"
fi

checks_done
