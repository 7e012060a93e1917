# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# What every booted-machine tier needs: where its cache lives, a recorder of
# checks that prints one line each and a closing count, and clean-ups that run
# however the tier ends (normally, on an error, Ctrl-C, SIGTERM or SIGHUP).
#
#   system_cache_dir           prints the cache directory, made if missing
#   pass NAME / fail NAME REASON / skip NAME REASON
#                              record one result
#   skip_or_fail REASON [NAME] a missing ability of the machine: SKIP, or FAIL
#                              when CI is set; NAME defaults to $SYSTEM_TIER
#   summary                    "N passed, N failed[, N skipped]"; false when a
#                              check failed or none ran
#   on_exit COMMAND [ARG...]   run at exit, the latest first
#   run_interruptibly COMMAND...
#                              runs COMMAND as a process group of its own and
#                              waits for it, so that a signal ends the tier at
#                              once; the group is stopped at exit
#   stop_group PGID            SIGTERM to the group, SIGKILL after 10 s
#
# on_exit works only in the tier's own shell: call what registers clean-ups
# directly, never inside $(...).
set -uo pipefail

SYSTEM_TIER=${SYSTEM_TIER:-$(basename "$(dirname "$(realpath "$0")")")}

system_cache_dir() {
    local dir=${XDG_CACHE_HOME:-$HOME/.cache}/greeter-nm-helper
    mkdir -p "$dir" && printf '%s\n' "$dir"
}

system_passed=0
system_failed=0
system_skipped=0

pass() {
    system_passed=$((system_passed + 1))
    printf 'PASS %s\n' "$1"
}

fail() {
    system_failed=$((system_failed + 1))
    printf 'FAIL %s: %s\n' "$1" "$2"
}

skip() {
    system_skipped=$((system_skipped + 1))
    printf 'SKIP %s: %s\n' "$1" "$2"
}

skip_or_fail() {
    local reason=$1 name=${2:-$SYSTEM_TIER}
    if [ -n "${CI:-}" ]; then
        fail "$name" "$reason"
    else
        skip "$name" "$reason"
    fi
}

summary() {
    local line="$system_passed passed, $system_failed failed"
    [ "$system_skipped" -gt 0 ] && line+=", $system_skipped skipped"
    printf '%s\n' "$line"
    [ "$system_failed" -eq 0 ] && [ $((system_passed + system_skipped)) -gt 0 ]
}

system_exit_commands=()
on_exit() {
    local command
    printf -v command '%q ' "$@"
    system_exit_commands+=("$command")
}

system_run_exit_commands() {
    local status=$? i indices
    trap - EXIT
    # A second Ctrl-C does not cut the clean-up short.
    trap '' INT TERM HUP
    indices=("${!system_exit_commands[@]}")
    for ((i = ${#indices[@]} - 1; i >= 0; i--)); do
        eval "${system_exit_commands[indices[i]]}" || true
    done
    system_exit_commands=()
    exit "$status"
}

# A process of the group still runs; zombies do not count (a child of this
# shell stays one until it is waited for, and kill -0 still reaches it).
group_is_running() {
    ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 }
        END { exit !found }'
}

stop_group() {
    local group=$1 tries=0
    kill -TERM -- "-$group" 2>/dev/null || return 0
    while group_is_running "$group" && [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL -- "-$group" 2>/dev/null
    wait "$group" 2>/dev/null
    return 0
}

# bash runs no trap while a foreground command runs, and Ctrl-C would not reach a
# command of another group: waiting on a background one lets a signal end the
# tier at once.
run_interruptibly() {
    local group status
    # Without job control the background child is no group leader, so setsid
    # makes it one without forking: $! names the group.
    setsid "$@" &
    group=$!
    on_exit stop_group "$group"
    wait "$group"
    status=$?
    unset 'system_exit_commands[-1]'
    return "$status"
}

trap system_run_exit_commands EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
