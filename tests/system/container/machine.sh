# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# One booted bookworm container for the tier. Source after lib/common.sh.
#
#   machine_start ROOT DIRECTORY
#       boots an overlay of ROOT (which stays as it is) with systemd-nspawn; its
#       upper layer, console log and mounts live in DIRECTORY. Before the boot,
#       machine_prepare_hook (if defined) runs with the overlay's path. The
#       container has a private network namespace holding only the veth
#       $MACHINE_DEVICE, whose peer sits at $MACHINE_PEER_ADDRESS in the
#       namespace $MACHINE_PEER_NAMESPACE; no other network. Sets MACHINE_INIT
#       to the container's PID 1 as this host sees it. Everything is stopped and
#       removed at exit.
#   machine_wait_ready SECONDS
#       waits until the container's systemd has finished booting.
#   ct COMMAND...
#       runs COMMAND inside the container, in all its namespaces, with a clean
#       environment and a time limit of $CT_TIMEOUT seconds (default 60).
#
# nspawn runs without the host's systemd (--register=no --keep-unit), from a
# cgroup of its own in both the unified and the named systemd hierarchy, and in a
# mount namespace of its own with a fresh /run/systemd, so that neither its
# cgroups nor /run/systemd/nspawn outlive it on the host. It starts in a network
# namespace of ours that holds the veth and moves it into the container's own
# (--network-interface): only a private network gets CAP_NET_ADMIN and a writable
# /proc/sys/net, which NetworkManager needs; joining a namespace by path gets
# neither. The veth goes away with the container's namespace.

readonly MACHINE_DEVICE=gnmh0
readonly MACHINE_PEER_ADDRESS=198.51.100.1
# Names carry the run's owner token (tests/harness/namespaces.sh), so that a
# sweep can tell what a killed run left from what a live one uses.
readonly machine_prefix=gnmh-system-
machine_name=$machine_prefix$(owner_token "$$")
readonly machine_name
readonly MACHINE_PEER_NAMESPACE=$machine_name-peer
readonly machine_namespace=$machine_name-launcher
# The hierarchies systemd uses: the unified one and the named v1 one on a hybrid
# host like this one, or the one cgroup2 tree.
if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
    readonly machine_cgroup_roots=(/sys/fs/cgroup)
else
    readonly machine_cgroup_roots=(/sys/fs/cgroup/unified /sys/fs/cgroup/systemd)
fi
MACHINE_INIT=
machine_nspawn=

# What nspawn needs from this machine, or the first thing missing: tried, not
# guessed.
machine_missing_ability() {
    local root probe_namespace=$machine_name-probe probe_cgroup=$machine_name-probe
    command -v systemd-nspawn >/dev/null || { echo "no systemd-nspawn"; return; }
    ip netns add "$probe_namespace" 2>/dev/null || { echo "cannot create network namespaces"; return; }
    ip netns delete "$probe_namespace"
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "cannot create mount namespaces"; return; }
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
        { echo "no overlay file system"; return; }
    for root in "${machine_cgroup_roots[@]}"; do
        mkdir "$root/$probe_cgroup" 2>/dev/null && rmdir "$root/$probe_cgroup" ||
            { echo "cannot create cgroups in $root"; return; }
    done
}

# Namespaces, cgroups and directories of this prefix whose owning run has died
# without its cleanup (SIGKILL): whatever still runs in them was started by that run.
machine_sweep_stale() {
    local root group directory
    netns_sweep_stale "$machine_prefix"
    for root in "${machine_cgroup_roots[@]}"; do
        for group in "$root/$machine_prefix"*; do
            [ -d "$group" ] || continue
            owner_alive_in "$machine_prefix" "${group##*/}" && continue
            machine_remove_cgroup "$group"
        done
    done
    # Their directories, overlay and all, once nothing runs on them any more.
    for directory in "${TMPDIR:-/tmp}/gnmh-system-container-"*; do
        [ -d "$directory" ] || continue
        owner_alive_in gnmh-system-container- "${directory##*/}" || rm -rf "$directory"
    done
}

# Waits for the processes in a cgroup tree to end, then removes it, deepest first.
machine_remove_cgroup() {
    local group=$1 pid
    [ -d "$group" ] || return 0
    for pid in $(find "$group" -name cgroup.procs -exec cat {} + 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    wait_until 10 eval "find '$group' -depth -type d -exec rmdir {} + 2>/dev/null; [ ! -d '$group' ]"
}

machine_start() {
    local root=$1 directory=$2 cgroup
    machine_sweep_stale
    mkdir -p "$directory"/{upper,work,merged} || return 1

    ip netns add "$machine_namespace" || return 1
    on_exit ip netns delete "$machine_namespace"
    ip netns add "$MACHINE_PEER_NAMESPACE" || return 1
    on_exit ip netns delete "$MACHINE_PEER_NAMESPACE"
    netns_veth "$machine_namespace" "$MACHINE_DEVICE" "$MACHINE_PEER_NAMESPACE" gnmh-peer \
        "$MACHINE_PEER_ADDRESS/24" || return 1

    for cgroup in "${machine_cgroup_roots[@]}"; do
        mkdir "$cgroup/$machine_name" || return 1
        on_exit machine_remove_cgroup "$cgroup/$machine_name"
    done

    mkfifo "$directory/go" || return 1
    # The overlay is mounted in the launcher's own mount namespace and goes with
    # it; the prepare hook gets it through the launcher's /proc/PID/root.
    # shellcheck disable=SC2016
    setsid unshare --mount --propagation private -- /bin/sh -euc '
        name=$1 root=$2 directory=$3 namespace=$4 device=$5
        shift 5
        for cgroup in "$@"; do
            echo $$ >"$cgroup/$name/cgroup.procs"
        done
        mount -t tmpfs -o mode=0755 tmpfs /run/systemd
        # No udev on this host: a read-only /sys tells nspawn not to wait for it
        # to initialize the veth. The cgroup mounts below it stay writable.
        mount -o remount,bind,ro /sys
        mount -t overlay overlay \
            -o "lowerdir=$root,upperdir=$directory/upper,workdir=$directory/work" \
            "$directory/merged"
        # The hook runs now; the boot waits for it.
        read -r _ <"$directory/go"
        SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 exec nsenter --net="/run/netns/$namespace" -- \
            systemd-nspawn --quiet --boot \
            --directory="$directory/merged" --machine="$name" \
            --register=no --keep-unit --link-journal=no --console=read-only \
            --private-network --network-interface="$device"
    ' machine "$machine_name" "$root" "$directory" "$machine_namespace" "$MACHINE_DEVICE" \
        "${machine_cgroup_roots[@]}" >"$directory/console.log" 2>&1 </dev/null &
    machine_nspawn=$!
    on_exit machine_stop

    wait_until 10 findmnt -N "$machine_nspawn" "$directory/merged" || {
        echo "the overlay was not mounted; the launcher said:" >&2
        cat "$directory/console.log" >&2
        return 1
    }
    if declare -F machine_prepare_hook >/dev/null; then
        machine_prepare_hook "/proc/$machine_nspawn/root$directory/merged" || return 1
    fi
    echo go >"$directory/go"

    wait_until 20 machine_find_init || {
        echo "the container did not start; nspawn said:" >&2
        tail -n 20 "$directory/console.log" >&2
        return 1
    }
}

# The container's init: nspawn's child that runs systemd in a PID namespace of
# its own.
machine_find_init() {
    local child
    for child in $(cat "/proc/$machine_nspawn"/task/*/children 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] || continue
        [ "$(readlink "/proc/$child/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] || continue
        MACHINE_INIT=$child
        return 0
    done
    return 1
}

# Whether nspawn has ended (a zombie until it is waited for).
machine_nspawn_ended() {
    ! kill -0 "$machine_nspawn" 2>/dev/null || [ "$(ps -o stat= -p "$machine_nspawn")" = Z ]
}

machine_stop() {
    [ -n "$machine_nspawn" ] || return 0
    # nspawn answers SIGTERM by asking the container's systemd to shut down (about
    # a second), and a second SIGTERM by ending it at once: after an interrupted
    # apt, systemd-shutdown waits 10 s for what it left. A launcher still waiting
    # for the hook just ends.
    kill -TERM "$machine_nspawn" 2>/dev/null
    if ! wait_until 3 machine_nspawn_ended; then
        kill -TERM "$machine_nspawn" 2>/dev/null
        if ! wait_until 10 machine_nspawn_ended; then
            echo "the container did not stop; killing it" >&2
            kill -KILL "$machine_nspawn" 2>/dev/null
        fi
    fi
    wait "$machine_nspawn" 2>/dev/null
    machine_nspawn=
}

machine_wait_ready() {
    local seconds=$1 deadline state=
    deadline=$((SECONDS + seconds))
    # Until systemd listens on its bus, systemctl fails at once without a state.
    while [ "$SECONDS" -lt "$deadline" ]; do
        state=$(CT_TIMEOUT=$((deadline - SECONDS + 1)) ct systemctl is-system-running --wait 2>/dev/null)
        case "$state" in
            running) return 0 ;;
            degraded)
                echo "the container booted degraded; failed units:" >&2
                ct systemctl --failed --no-legend >&2
                return 0
                ;;
            # "offline" too, until systemd has made /run/systemd/system, which
            # systemctl takes as the sign that it runs at all.
            starting | initializing | offline | "") sleep 0.2 ;;
            *) break ;;
        esac
    done
    echo "the container did not finish booting in $seconds s (state: ${state:-none})" >&2
    return 1
}

ct() {
    nsenter --target "$MACHINE_INIT" --all -- \
        /usr/bin/timeout "${CT_TIMEOUT:-60}" \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
