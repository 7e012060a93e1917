#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a real NetworkManager, or a Wi-Fi stand-in for one, on a private bus,
# confined so that it never sees or changes the host's own network.
#
#   networkmanager-fixture.sh networkmanager BUS_ADDRESS DIRECTORY
#       NetworkManager in a network namespace of its own, with a private mount
#       namespace (read-only /sys, fresh /run, /etc/NetworkManager and
#       /var/lib/NetworkManager), and a veth pair whose other end sits in a second
#       namespace with PEER_ADDRESS on it. It asks polkit, as on a stock machine,
#       whether a caller other than root may do what it asks: the machine's own
#       polkitd runs on the bus, with the machine's rules (the bus must admit it:
#       org.freedesktop.PolicyKit1.conf).
#   networkmanager-fixture.sh wifi-mock BUS_ADDRESS DIRECTORY
#       python3-dbusmock's networkmanager template with Wi-Fi device WIFI_DEVICE
#       and WPA-PSK access points WIFI_SSID, WIFI_DASHES_SSID and WIFI_ASK_SSID
#       (names that begin with "-"), WIFI_GUARDED_SSID, which only
#       WIFI_GUARDED_PASSWORD joins, and an open one, WIFI_OPEN_SSID; every call
#       to it is logged in CALL_LOG.
#
# Once ready it prints KEY=VALUE lines and then "ready". It stops what it started,
# by PID, and removes its namespaces when its standard input reaches its end (so
# also when whoever started it dies) or on SIGTERM, SIGINT or SIGHUP.
set -euo pipefail

mode=${1:?usage: networkmanager-fixture.sh networkmanager|wifi-mock BUS_ADDRESS DIRECTORY}
bus_address=${2:?bus address missing}
directory=${3:?directory missing}
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address
# shellcheck source-path=SCRIPTDIR source=namespaces.sh
. "$(dirname "$(realpath "$0")")/namespaces.sh"

# Names carry this script's PID and start time, so that parallel runs never meet
# and a sweep can tell a stale namespace (its owner is gone) from a live one.
readonly namespace_prefix=gnmh-e2e-
owner=$(owner_token "$$")
readonly manager_namespace=$namespace_prefix$owner-nm
readonly peer_namespace=$namespace_prefix$owner-peer
readonly device=gnmh0
readonly peer_device=gnmh-peer
# TEST-NET-2: never the host's own range.
readonly peer_address=198.51.100.1

started_pids=()
namespaces=()

stop_everything() {
    # Bounded, and not to be cut short: a terminal that closes sends SIGHUP while
    # this still runs.
    trap - EXIT
    trap '' TERM INT HUP
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for namespace in "${namespaces[@]}"; do
        ip netns delete "$namespace" 2>/dev/null || true
    done
}
trap stop_everything EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

wait_until() {
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

# Returns once the standard input that the starter holds open reaches its end.
serve_until_told_to_stop() {
    echo ready
    cat <&3 >/dev/null &
    local reader=$!
    started_pids+=("$reader")
    wait "$reader" || true
}
exec 3<&0

readonly polkitd=/usr/lib/polkit-1/polkitd

# NetworkManager refuses every caller but root while polkit is missing, so a
# fixture without it does not stand for a stock machine.
start_polkit() {
    if [ ! -x "$polkitd" ]; then
        echo "no $polkitd: scripts/lib/networkmanager.sh installs polkitd" >&2
        exit 1
    fi
    # It reads the machine's rules and asks logind, as on the machine itself. It
    # takes its own account before it connects, and that account may not reach
    # the socket where a test keeps it.
    case "$bus_address" in
        unix:path=*)
            "$(dirname "$(realpath "$0")")/on-private-bus.sh" "$bus_address" 0 0 "$polkitd" \
                >"$directory/polkitd.log" 2>&1 &
            ;;
        *) "$polkitd" >"$directory/polkitd.log" 2>&1 & ;;
    esac
    started_pids+=($!)
    if ! wait_until busctl --address="$bus_address" status org.freedesktop.PolicyKit1; then
        echo "polkitd did not own its name on the bus; its log:" >&2
        tail -n 30 "$directory/polkitd.log" >&2
        exit 1
    fi
}

start_networkmanager() {
    start_polkit
    # Those of a fixture that died without its cleanup (SIGKILL): what still runs
    # inside them was started by that fixture.
    netns_sweep_stale "$namespace_prefix"
    ip netns add "$manager_namespace"
    namespaces+=("$manager_namespace")
    ip netns add "$peer_namespace"
    namespaces+=("$peer_namespace")
    netns_veth "$manager_namespace" "$device" "$peer_namespace" "$peer_device" "$peer_address/24"

    local configuration=$directory/NetworkManager.conf
    cat >"$configuration" <<'CONF'
[main]
plugins=keyfile
auth-polkit=true
dns=none
rc-manager=unmanaged
systemd-resolved=false
hostname-mode=none
no-auto-default=*
dhcp=internal

[keyfile]
path=/var/lib/NetworkManager/system-connections

[connectivity]
enabled=false
CONF

    # A read-only /sys tells NetworkManager that no udev is coming; the fresh
    # tmpfs keep its state, profiles and PID file off the host; its own hostname
    # namespace and a /dev/log and /dev/rfkill that lead nowhere keep it off the
    # host's hostname, log and radios. It logs to stderr, into this directory.
    # "$1" is for the inner shell.
    # shellcheck disable=SC2016
    ip netns exec "$manager_namespace" \
        unshare --mount --uts --propagation private /bin/sh -euc '
            mount -o remount,bind,ro /sys
            mount -t tmpfs -o mode=0755 tmpfs /run
            mount -t tmpfs -o mode=0755 tmpfs /etc/NetworkManager
            mount -t tmpfs -o mode=0755 tmpfs /var/lib/NetworkManager
            mkdir -m 0700 /var/lib/NetworkManager/system-connections
            # A link to the journal leads nowhere already, with /run fresh.
            if [ -e /dev/log ]; then
                mount --bind /dev/null /dev/log
            fi
            # rfkill is not per namespace: switching the radio off writes a
            # block-all event there, which would switch off the Wi-Fi of the host.
            if [ -e /dev/rfkill ]; then
                mount --bind /dev/null /dev/rfkill
            fi
            exec NetworkManager --debug --config="$1"
        ' networkmanager "$configuration" >"$directory/NetworkManager.log" 2>&1 &
    started_pids+=($!)

    if ! wait_until nmcli -t general; then
        echo "NetworkManager did not answer on the bus; its log:" >&2
        tail -n 30 "$directory/NetworkManager.log" >&2
        exit 1
    fi
    if ! wait_until device_is_managed; then
        echo "NetworkManager does not manage $device; its log:" >&2
        tail -n 30 "$directory/NetworkManager.log" >&2
        exit 1
    fi
    echo "DEVICE=$device"
    echo "PEER_ADDRESS=$peer_address"
    echo "PEER_NAMESPACE=$peer_namespace"
    echo "MANAGER_NAMESPACE=$manager_namespace"
}

device_is_managed() {
    local state
    state=$(nmcli -g GENERAL.STATE device show "$device")
    case "$state" in *unmanaged* | *unavailable* | "") return 1 ;; esac
}

readonly wifi_device=wlan0
readonly wifi_ssid=GreeterTestNet
readonly wifi_dashes_ssid=-cafe-
readonly wifi_ask_ssid=-a
readonly wifi_open_ssid=GreeterOpenNet
readonly wifi_guarded_ssid=GreeterGuardedNet
readonly wifi_guarded_password='correct horse'

# The stand-in activates whatever it is asked to; for the guarded network a wrong
# key fails as it does on a real radio once the handshake fails and no agent has
# another key for a caller without a session.
guarded_activation() {
    cat <<PYTHON
ap = objects.get(str(args[2]))
ssid = bytes(ap.props['org.freedesktop.NetworkManager.AccessPoint']['Ssid']).decode() if ap else ''
psk = str(args[0].get('802-11-wireless-security', {}).get('psk', ''))
if ssid == '$wifi_guarded_ssid' and psk != '$wifi_guarded_password':
    raise dbus.exceptions.DBusException('Secrets were required, but not provided',
                                        name='org.freedesktop.NetworkManager.Device.NoSecrets')
ret = self.add_and_activate_connection(self, args[0], args[1], args[2])
PYTHON
}

start_wifi_mock() {
    local call_log=$directory/wifi-mock.calls
    : >"$call_log"
    # Debian's python, which has python3-dbusmock, whatever python is first on PATH.
    /usr/bin/python3 -m dbusmock --system --template networkmanager --logfile "$call_log" \
        >"$directory/wifi-mock.log" 2>&1 &
    started_pids+=($!)
    # "--": busctl, too, would take a name that begins with "-" for an option.
    local mock=(busctl --address="$bus_address" call -- org.freedesktop.NetworkManager
                /org/freedesktop/NetworkManager org.freedesktop.DBus.Mock)
    if ! wait_until "${mock[@]}" SetNetworkingEnabled b true; then
        echo "the Wi-Fi mock did not come up; its log:" >&2
        tail -n 30 "$directory/wifi-mock.log" >&2
        exit 1
    fi
    # 30 is a disconnected device; 0x100 in the flags is WPA-PSK key management.
    local device_path
    device_path=$("${mock[@]}" AddWiFiDevice ssi mock_wifi "$wifi_device" 30 | awk '{print $2}')
    device_path=${device_path//\"/}
    "${mock[@]}" AddAccessPoint ssssuuuyu "$device_path" mock_ap "$wifi_ssid" \
        00:11:22:33:44:55 2 2437 54000 80 0x100 >/dev/null
    # Networks whose names nmcli may take for options of its own.
    "${mock[@]}" AddAccessPoint ssssuuuyu "$device_path" mock_ap_dashes "$wifi_dashes_ssid" \
        00:11:22:33:44:56 2 2412 54000 70 0x100 >/dev/null
    "${mock[@]}" AddAccessPoint ssssuuuyu "$device_path" mock_ap_ask "$wifi_ask_ssid" \
        00:11:22:33:44:57 2 2462 54000 60 0x100 >/dev/null
    "${mock[@]}" AddAccessPoint ssssuuuyu "$device_path" mock_ap_open "$wifi_open_ssid" \
        00:11:22:33:44:58 2 2437 54000 75 0 >/dev/null
    "${mock[@]}" AddAccessPoint ssssuuuyu "$device_path" mock_ap_guarded "$wifi_guarded_ssid" \
        00:11:22:33:44:59 2 2412 54000 65 0x100 >/dev/null
    "${mock[@]}" AddMethod sssss org.freedesktop.NetworkManager AddAndActivateConnection \
        'a{sa{sv}}oo' oo "$(guarded_activation)" >/dev/null
    echo "WIFI_DEVICE=$wifi_device"
    echo "WIFI_SSID=$wifi_ssid"
    echo "WIFI_DASHES_SSID=$wifi_dashes_ssid"
    echo "WIFI_ASK_SSID=$wifi_ask_ssid"
    echo "WIFI_OPEN_SSID=$wifi_open_ssid"
    echo "WIFI_GUARDED_SSID=$wifi_guarded_ssid"
    echo "WIFI_GUARDED_PASSWORD=$wifi_guarded_password"
    echo "CALL_LOG=$call_log"
}

mkdir -p "$directory"
case "$mode" in
    networkmanager) start_networkmanager ;;
    wifi-mock) start_wifi_mock ;;
    *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
serve_until_told_to_stop
