# What the process-level scripts here share: a work folder that goes at exit, and checks that
# are counted and named when they fail. Sourced; `checks_done` ends the script's checks.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() { # name, condition (a shell command line)
    if eval "$2"; then
        passed=$((passed + 1))
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

checks_done() { # the script's exit status: 0 when every check passed
    echo "$passed passed, $failures failed"
    [ "$failures" -eq 0 ]
}
