# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# Network namespaces, and the liveness of whoever made them, for the tests that
# name what they make after their owner and sweep up what a killed owner left:
# the NetworkManager fixture (beside this file) and the booted-machine tiers
# (tests/system/lib/common.sh sources it). Source it from bash; it sets nothing
# and traps nothing.
#
#   owner_token PID     prints PID-STARTTIME for PID (a script's own: "$$"): with
#                       its start time a PID names one process, even once the
#                       number is reused. Fails when no such process runs.
#   owner_alive TOKEN   whether the process TOKEN names still runs (a zombie has
#                       ended)
#   owner_alive_in PREFIX NAME
#                       whether the owner whose token follows PREFIX in NAME (as
#                       in PREFIX$(owner_token "$$")-rest) still runs
#   netns_sweep_stale PREFIX
#                       deletes the network namespaces named after PREFIX whose
#                       owner has ended, killing whatever still runs in them
#   netns_veth NAMESPACE DEVICE PEER_NAMESPACE PEER_DEVICE PEER_ADDRESS/LENGTH
#                       makes a veth pair between two existing namespaces, DEVICE
#                       in NAMESPACE and PEER_DEVICE up in PEER_NAMESPACE with
#                       PEER_ADDRESS on it (and the peer's lo up)

# The state and start time of PID: fields 3 and 22 of /proc/PID/stat, counted
# after the command name, which may hold spaces and parentheses.
process_state_and_start() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    printf '%s %s\n' "${fields[0]}" "${fields[19]}"
}

owner_token() {
    local pid=$1 state start
    read -r state start < <(process_state_and_start "$pid") || return 1
    [ -n "$start" ] || return 1
    printf '%s-%s\n' "$pid" "$start"
}

owner_alive() {
    local pid=${1%%-*} start=${1#*-} state actual
    case "$pid" in '' | *[!0-9]*) return 1 ;; esac
    read -r state actual < <(process_state_and_start "$pid") || return 1
    [ "$actual" = "$start" ] && [ "$state" != Z ] && [ "$state" != X ]
}

owner_alive_in() {
    local rest=${2#"$1"} pid start state
    pid=${rest%%-*}
    rest=${rest#*-}
    start=${rest%%[!0-9]*}
    [ -n "$start" ] && { owner_alive "$pid-$start"; return; }
    # A name of the PID alone, made before names carried a start time: the
    # process must at least still run, so a live owner never loses its namespaces.
    case "$pid" in '' | *[!0-9]*) return 1 ;; esac
    read -r state start < <(process_state_and_start "$pid") || return 1
    [ "$state" != Z ] && [ "$state" != X ]
}

netns_sweep_stale() {
    local prefix=$1 namespace pid
    for namespace in $(ip netns list | awk '{print $1}'); do
        case "$namespace" in "$prefix"*) ;; *) continue ;; esac
        owner_alive_in "$prefix" "$namespace" && continue
        for pid in $(ip netns pids "$namespace" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null
        done
        ip netns delete "$namespace" 2>/dev/null
    done
    return 0
}

netns_veth() {
    # Positional only: callers keep names like these read-only.
    # Made inside the namespaces, so the host never has either end even briefly.
    ip -n "$1" link add "$2" type veth peer name "$4" netns "$3" &&
        ip -n "$3" address add "$5" dev "$4" &&
        ip -n "$3" link set lo up &&
        ip -n "$3" link set "$4" up
}
