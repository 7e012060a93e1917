# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# What every booted-machine tier needs: where its cache lives, a recorder of
# checks that prints one line each and a closing count, and clean-ups that run
# however the tier ends (normally, on an error, Ctrl-C or SIGTERM).

# The tier's cache, made when missing.
system_cache_dir() {
    local dir=${XDG_CACHE_HOME:-$HOME/.cache}/greeter-nm-helper
    mkdir -p "$dir" && printf '%s\n' "$dir"
}

checks_passed=0
checks_failed=0
checks_skipped=0

pass() {
    printf 'PASS %s\n' "$1"
    checks_passed=$((checks_passed + 1))
}

# fail CHECK REASON
fail() {
    printf 'FAIL %s: %s\n' "$1" "$2"
    checks_failed=$((checks_failed + 1))
}

# skip CHECK REASON: only for a named missing ability of the machine.
skip() {
    printf 'SKIP %s: %s\n' "$1" "$2"
    checks_skipped=$((checks_skipped + 1))
}

# skip_or_fail CHECK REASON: a missing ability of the machine skips the check,
# except under CI, which allows no skip.
skip_or_fail() {
    if [ -n "${CI:-}" ]; then
        fail "$1" "$2 (CI allows no skip)"
    else
        skip "$1" "$2"
    fi
}

# Records the line of a check that ran elsewhere (inside a machine), as it was
# printed there; anything else is a failure of the check named "$1".
record_line() {
    local line=$2
    case "$line" in
        "PASS "?*) pass "${line#PASS }" ;;
        "FAIL "?*": "?*)
            line=${line#FAIL }
            fail "${line%%: *}" "${line#*: }"
            ;;
        *) fail "$1" "unreadable result line: $line" ;;
    esac
}

# The closing line; its status is non-zero when a check failed.
summary() {
    local line="$checks_passed passed, $checks_failed failed"
    [ "$checks_skipped" -gt 0 ] && line+=", $checks_skipped skipped"
    printf '%s\n' "$line"
    [ "$checks_failed" -eq 0 ]
}

# on_exit COMMAND: run COMMAND (through eval) when the tier ends, the latest first.
on_exit_commands=()
on_exit() {
    on_exit_commands+=("$1")
}

run_on_exit() {
    local i
    for ((i = ${#on_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${on_exit_commands[i]}" || true
    done
    on_exit_commands=()
}

# group_alive PGID: a process of the group still runs (zombies do not count: a
# child of this shell stays one until it is waited for).
group_alive() {
    ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 }
        END { exit !found }'
}

# stop_group PGID: SIGTERM to a process group this tier started, then SIGKILL to
# what is left of it after ten seconds.
stop_group() {
    local group=$1 tries=0
    kill -TERM -- "-$group" 2>/dev/null || return 0
    while group_alive "$group" && [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL -- "-$group" 2>/dev/null || true
}

# run_logged LOG COMMAND...: runs COMMAND in a process group of its own, its output
# appended to LOG, and waits for it. bash runs no trap while a foreground command
# runs, and Ctrl-C would not reach a command of another group: waiting on a
# background one lets a signal end the tier at once, and the group is stopped
# with it.
running_group=
run_logged() {
    local log=$1 status=0
    shift
    # Started from a shell without job control, the child is no group leader, so
    # setsid makes it one without forking: $! is the group.
    setsid "$@" >>"$log" 2>&1 </dev/null &
    running_group=$!
    wait "$running_group" || status=$?
    running_group=
    return "$status"
}
on_exit '[ -z "$running_group" ] || stop_group "$running_group"'

trap run_on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
