# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# What every booted-machine tier shares. Source it from a tier's run-tier (bash);
# it sets `set -uo pipefail` and traps EXIT, INT, TERM and HUP.
#
#   system_cache_dir            prints the cache directory, made if missing:
#                               ${XDG_CACHE_HOME:-$HOME/.cache}/greeter-nm-helper
#   check NAME COMMAND...       runs COMMAND in this shell with its output to a
#                               log; prints "PASS NAME" if it succeeds, else
#                               "FAIL NAME: REASON", REASON being the last line it
#                               wrote (or its exit status)
#                               (with SYSTEM_TIMINGS set, also "TIME SECONDS NAME"
#                               on standard error)
#   pass NAME / fail NAME REASON / skip NAME REASON
#                               record one result directly
#   skip_or_fail REASON [NAME]  a missing machine ability: SKIP, or FAIL when CI
#                               is set; NAME defaults to $SYSTEM_TIER
#   summary                     prints "N passed, N failed[, N skipped]" alone on
#                               a line; returns 1 if anything failed or nothing ran
#   on_exit COMMAND [ARG...]    runs COMMAND when the script ends, however it ends
#                               (exit, Ctrl-C, SIGTERM, SIGHUP), last registered
#                               first; each runs once, and none is cut short by a
#                               further signal
#   wait_until SECONDS COMMAND...
#                               polls COMMAND (quietly) every 0.2 s until it
#                               succeeds; returns 1 after SECONDS
#   run_interruptibly COMMAND...
#                               runs COMMAND as a process group of its own and
#                               waits for it, so that a signal to this script is
#                               handled at once; at exit the group gets SIGTERM,
#                               then SIGKILL after 10 s
#   stop_group PID              that SIGTERM-then-SIGKILL for the group PID leads
#   system_log_dir              a directory for this run's logs, removed at exit
#                               unless SYSTEM_KEEP_LOGS is set:
#                               ${TMPDIR:-/tmp}/gnmh-system-TIER-OWNER.XXXXXX, OWNER
#                               being the run's owner_token
#
# Functions whose work must be undone at exit register it with on_exit, which
# only works in this shell: call them directly, never inside $(...), where the
# traps do not run.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../../harness/namespaces.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../harness/namespaces.sh"

SYSTEM_TIER=${SYSTEM_TIER:-$(basename "$(dirname "$(realpath "$0")")")}
system_passed=0
system_failed=0
system_skipped=0
system_exit_commands=()

system_cache_dir() {
    local directory=${XDG_CACHE_HOME:-$HOME/.cache}/greeter-nm-helper
    mkdir -p "$directory" && printf '%s\n' "$directory"
}

system_log_dir() {
    printf '%s\n' "$system_log_directory"
}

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

check() {
    local name=$1 log status reason started=$EPOCHREALTIME
    shift
    log=$system_log_directory/check.log
    "$@" >"$log" 2>&1
    status=$?
    [ -n "${SYSTEM_TIMINGS:-}" ] &&
        awk -v from="$started" -v to="$EPOCHREALTIME" -v name="$name" \
            'BEGIN {printf "TIME %.1f %s\n", to - from, name}' >&2
    if [ "$status" -eq 0 ]; then
        pass "$name"
        return 0
    fi
    reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
    fail "$name" "${reason:-exit status $status}"
    return 1
}

summary() {
    local line="$system_passed passed, $system_failed failed"
    [ "$system_skipped" -gt 0 ] && line+=", $system_skipped skipped"
    printf '%s\n' "$line"
    [ "$system_failed" -eq 0 ] && [ $((system_passed + system_skipped)) -gt 0 ]
}

wait_until() {
    local seconds=$1 deadline
    shift
    deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

# A group's processes that have not yet ended (zombies still count for kill -0).
group_is_running() {
    ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ {found = 1} END {exit !found}'
}

stop_group() {
    local group=$1
    kill -TERM -- "-$group" 2>/dev/null || return 0
    wait_until 10 eval "! group_is_running $group"
    kill -KILL -- "-$group" 2>/dev/null
    wait "$group" 2>/dev/null
    return 0
}

run_interruptibly() {
    local status
    # setsid makes the background child the leader of a new group without a fork,
    # so $! names the group.
    setsid "$@" &
    local group=$!
    on_exit stop_group "$group"
    wait "$group"
    status=$?
    local last=("${!system_exit_commands[@]}")
    unset "system_exit_commands[${last[-1]}]"
    return "$status"
}

on_exit() {
    local command
    printf -v command '%q ' "$@"
    system_exit_commands+=("$command")
}

system_run_exit_commands() {
    local status=$? index indices
    trap - EXIT
    trap '' INT TERM HUP
    indices=("${!system_exit_commands[@]}")
    for ((index = ${#indices[@]} - 1; index >= 0; index--)); do
        eval "${system_exit_commands[indices[index]]}" || true
    done
    system_exit_commands=()
    exit "$status"
}

trap system_run_exit_commands EXIT
system_log_directory=$(mktemp -d "${TMPDIR:-/tmp}/gnmh-system-$SYSTEM_TIER-$(owner_token "$$").XXXXXX") ||
    exit 1
[ -n "${SYSTEM_KEEP_LOGS:-}" ] || on_exit rm -rf "$system_log_directory"
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
