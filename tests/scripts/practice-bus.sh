#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# scripts/run's private bus (scripts/lib/practicebus.sh) starts the service on
# demand as the system bus does: the first call starts it, and a call after
# exitGreeterHelp starts it again and is answered, for root on the root-only bus
# and for the greeter account on the bus with the installed policy made for it.
# Each start runs as scripts/run promises: the real binary, in a mount namespace
# of its own, with /dev/null as its standard input. nmcli is the suite's fake,
# which records each run.
#
#   practice-bus.sh SOURCE_DIRECTORY BUILD_DIRECTORY GREETER_ACCOUNT
#
# Runs as root; makes GREETER_ACCOUNT when it is missing, as the other tests do.
set -uo pipefail
source_directory=$(realpath "${1:?usage: practice-bus.sh SOURCE_DIRECTORY BUILD_DIRECTORY GREETER_ACCOUNT}")
build_directory=$(realpath "${2:?build directory missing}")
greeter=${3:?greeter account missing}
cd "$source_directory" || exit 1
. scripts/lib/practicebus.sh

failures=0
fail() {
    echo "FAIL $row: $*"
    failures=$((failures + 1))
}

if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL setup: runs as root, as the service does"
    exit 1
fi
# useradd refuses while another test holds the account files' lock.
for _ in $(seq 50); do
    id -u "$greeter" >/dev/null 2>&1 && break
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$greeter" 2>/dev/null || sleep 0.2
done
id -u "$greeter" >/dev/null 2>&1 || { echo "FAIL setup: no account $greeter"; exit 1; }

# Outside /tmp, which the service does not share; every account may enter.
work=$(mktemp -d /var/tmp/gnmh-practice-bus.XXXXXX) || exit 1
chmod 0755 "$work"
children=()
stop_everything() {
    local pid
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap stop_everything EXIT

mkdir -p "$work/bin" "$work/fake/runs" "$work/fake/script"
install -m 0755 "$build_directory/tests/fake-nmcli" "$work/bin/nmcli"
# The bus passes its environment on to what it starts.
export PATH=$work/bin:/usr/sbin:/usr/bin:/sbin:/bin
export FAKE_NMCLI_DIR=$work/fake

# The arguments of each recorded nmcli run after its name, one run a line. A
# run's record is a file of sections, each "NAME SIZE" on a line of its own and
# then SIZE bytes.
recorded_runs() {
    local run name size
    for run in "$work"/fake/runs/*; do
        [ -f "$run" ] || continue
        while read -r name size; do
            if [ "$name" = argv ]; then
                head -c "$size" | tr '\0' '\n' | tail -n +2 | paste -sd ' ' -
                break
            fi
            head -c "$size" >/dev/null
        done <"$run"
    done
}

service_has_ended() {
    local pid=$1
    ! busctl --address="$address" status org.greeter.nm >/dev/null 2>&1 &&
        ! kill -0 "$pid" 2>/dev/null
}

wait_until() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

for row in root greeter; do
    rm -rf "$work/fake/runs" && mkdir "$work/fake/runs"
    runtime=$work/$row
    mkdir -m 0755 "$runtime"
    if [ "$row" = root ]; then
        as_caller=()
        policy_account=
    else
        as_caller=(runuser -u "$greeter" --)
        policy_account=$greeter
    fi
    if ! start_practice_bus "$runtime" "$build_directory" "$policy_account" 2>"$runtime/bus.log"; then
        fail "the bus did not start: $(cat "$runtime/bus.log")"
        continue
    fi
    address=$practice_bus_address
    call() {
        "${as_caller[@]}" busctl --address="$address" --timeout=60 call \
            org.greeter.nm /org/greeter/nm org.greeter.nm "$@"
    }

    if ! reply=$(call nmWifiSwitch b true 2>&1); then
        fail "the first call was not answered: $reply; the bus said: $(cat "$runtime/bus.log")"
        continue
    fi
    first=$(practice_service_pid "$runtime")
    if [ -z "$first" ] || ! kill -0 "$first" 2>/dev/null; then
        fail "no service runs after the first call"
        continue
    fi
    [ "$(readlink "/proc/$first/exe")" = "$build_directory/service/greeter-nm-helper" ] ||
        fail "the bus started $(readlink "/proc/$first/exe"), not the built service"
    [ "$(readlink "/proc/$first/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] ||
        fail "the service shares this mount namespace"
    [ "$(readlink "/proc/$first/fd/0")" = /dev/null ] ||
        fail "its standard input is $(readlink "/proc/$first/fd/0"), not /dev/null"
    [ "$(awk '/^Uid:/ {print $2}' "/proc/$first/status")" = 0 ] ||
        fail "the service does not run as root"

    call exitGreeterHelp --expect-reply=no >/dev/null 2>&1 || fail "exitGreeterHelp was not sent"
    if ! wait_until service_has_ended "$first"; then
        fail "the service still runs after exitGreeterHelp"
        continue
    fi

    if ! reply=$(call nmWifiSwitch b false 2>&1); then
        fail "the call after exitGreeterHelp was not answered: $reply; the bus said: $(cat "$runtime/bus.log")"
        continue
    fi
    second=$(practice_service_pid "$runtime")
    [ -n "$second" ] && [ "$second" != "$first" ] && kill -0 "$second" 2>/dev/null ||
        fail "the call after exitGreeterHelp was not answered by a new start of the service"
    runs=$(recorded_runs)
    [ "$runs" = $'radio wifi on\nradio wifi off' ] ||
        fail "nmcli ran [$runs], not radio wifi on, then radio wifi off"

    stop_practice_service "$runtime" "$build_directory"
    wait_until service_has_ended "$second" || fail "the service did not end on SIGTERM"
    [ "$failures" -eq 0 ] && echo "PASS $row: a call after exitGreeterHelp started the service again"
done

# A caller ended with SIGKILL runs no trap: the bus, the service it started and
# the runtime directory must go all the same.
row=killed
runtime=$work/killed
mkdir -m 0755 "$runtime"
bash -c '. scripts/lib/practicebus.sh
    children=()
    start_practice_bus "$0" "$1" "" 2>/dev/null || exit 1
    clean_up_when_caller_ends "$0" "$1"
    busctl --address="$practice_bus_address" --timeout=60 call \
        org.greeter.nm /org/greeter/nm org.greeter.nm nmWifiSwitch b true >/dev/null || exit 1
    echo "${children[0]}" >"$0/bus.pid"
    exec sleep infinity' "$runtime" "$build_directory" &
caller=$!
if wait_until test -s "$runtime/bus.pid"; then
    bus=$(cat "$runtime/bus.pid")
    service=$(practice_service_pid "$runtime")
    kill -KILL "$caller"
    wait "$caller" 2>/dev/null
    wait_until service_has_ended "$bus" || fail "the bus outlived its caller"
    [ -n "$service" ] || fail "the bus started no service"
    wait_until service_has_ended "$service" || fail "the service outlived its caller"
    wait_until test ! -e "$runtime" || fail "the runtime directory outlived its caller"
    [ "$failures" -eq 0 ] && echo "PASS $row: nothing outlives a caller ended with SIGKILL"
else
    kill -KILL "$caller"
    fail "the bus did not start or did not answer"
fi

exit $((failures > 0))
