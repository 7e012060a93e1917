# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# The private bus of scripts/run, shaped like the system bus and, like it,
# starting the service on demand: the first call to org.greeter.nm starts it, and
# so does the next call after exitGreeterHelp. Sourced by scripts/run and by the
# test of this file (tests/scripts/practice-bus.sh).
#
#   start_practice_bus RUNTIME BUILD GREETER
#       writes the bus's configuration into RUNTIME (a directory every account
#       can enter, outside /tmp), starts dbus-daemon on RUNTIME/bus, adds its PID
#       to the caller's `children` and sets practice_bus_address. The bus starts
#       BUILD/service/greeter-nm-helper as root, with /dev/null as its standard
#       input as under its unit, in a mount namespace with a /tmp of its own
#       (BUILD/tests/harness/sandbox), with the caller's PATH. Only root may own
#       org.greeter.nm; root may call it, and so may GREETER (none when empty),
#       under the policy that is installed for a greeter of that name.
#       NetworkManager and polkitd may own their names, as on the system bus.
#   practice_service_pid RUNTIME
#       prints the PID of the service the bus started last (which still runs or
#       not); prints nothing before the first start
#   stop_practice_service RUNTIME BUILD
#       ends that service, when it still runs
#   clean_up_when_caller_ends RUNTIME BUILD
#       starts a watcher that, when the caller ends, however it ends (SIGKILL,
#       which runs no trap, included), ends the service the bus started last and
#       removes RUNTIME; adds its PID to the caller's `children`
#
# The bus gets SIGTERM when the caller ends, however it ends: a caller ended with
# SIGKILL leaves no bus, no root service and no directory behind.

start_practice_bus() {
    local runtime=$1 build=$2 greeter=$3 policy
    if [ -n "$greeter" ]; then
        # What cmake --install would put on the system bus for a greeter of that name.
        sed "s/@GREETER_USER@/$greeter/g" data/org.greeter.nm.conf.in >"$runtime/org.greeter.nm.conf"
        policy="  <include>$runtime/org.greeter.nm.conf</include>"
    else
        policy="  <policy user=\"root\">
    <allow own=\"org.greeter.nm\"/>
    <allow send_destination=\"org.greeter.nm\"/>
  </policy>"
    fi
    policy+="
  <include ignore_missing=\"yes\">/usr/share/dbus-1/system.d/org.freedesktop.NetworkManager.conf</include>
  <include ignore_missing=\"yes\">/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>
  <servicedir>$runtime/services</servicedir>"
    local template
    template=$(<data/system-like-bus.conf.in)
    template=${template//@LISTEN@/"unix:path=$runtime/bus"}
    printf '%s\n' "${template//@POLICY@/"$policy"}" >"$runtime/bus.conf"
    practice_bus_address="unix:path=$runtime/bus"

    # The installed activation file hands the start to systemd; here the bus
    # daemon, which runs as root, starts the sandbox itself. The sandbox takes
    # the starter's PID and the service takes the sandbox's, so the PID written
    # is the service's.
    mkdir -p "$runtime/services"
    local starter=$runtime/start-greeter-nm-helper
    {
        echo '#!/bin/sh'
        printf 'echo "$$" >%q\n' "$runtime/service.pid"
        printf 'exec env DBUS_SYSTEM_BUS_ADDRESS=%q %q --keep %q -- %q </dev/null\n' \
            "$practice_bus_address" "$build/tests/harness/sandbox" "$PWD" \
            "$build/service/greeter-nm-helper"
    } >"$starter"
    chmod 0755 "$starter"
    cat >"$runtime/services/org.greeter.nm.service" <<SERVICE
[D-BUS Service]
Name=org.greeter.nm
Exec=$starter
User=root
SERVICE

    # Its stderr is the service's too, and carries the bus's own lines on each
    # start ("Activating service name='org.greeter.nm'"); a container's bus may not
    # raise its descriptor limit, which it says at start and which changes nothing
    # here.
    setpriv --pdeathsig TERM -- dbus-daemon --config-file="$runtime/bus.conf" --nofork \
        2> >(grep --line-buffered -v 'Failed to set fd limit' >&2) &
    children+=($!)
    local _
    for _ in $(seq 100); do
        [ -S "$runtime/bus" ] && return 0
        sleep 0.05
    done
    echo "dbus-daemon did not listen on $runtime/bus." >&2
    return 1
}

practice_service_pid() {
    cat "$1/service.pid" 2>/dev/null || true
}

stop_practice_service() {
    local pid
    pid=$(practice_service_pid "$1")
    # Only while it is that service still: a PID is reused once its process ends.
    if [ -n "$pid" ] &&
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(realpath "$2/service/greeter-nm-helper")" ]; then
        kill "$pid" 2>/dev/null || true
    fi
}

clean_up_when_caller_ends() {
    # A direct child of the caller, so that the parent-death signal is the
    # caller's; wait, unlike a sleep in the foreground, lets the trap run at once.
    # shellcheck disable=SC2016
    setpriv --pdeathsig TERM -- bash -c '. scripts/lib/practicebus.sh
        trap "stop_practice_service \"\$0\" \"\$1\"; rm -rf -- \"\$0\"; kill \$!; exit 0" TERM
        sleep infinity & wait' "$1" "$2" &
    children+=($!)
}
