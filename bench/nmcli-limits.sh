#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# How long nmcli itself waits, for the command of every method, when NetworkManager
# does not answer (stopped with SIGSTOP) and when it answers late (stopped, then
# continued after SLOW_SECONDS), and how nmcli then ends: its exit status and the
# first line it printed. The figures behind the README's timeout table.
#
#   bench/nmcli-limits.sh [SLOW_SECONDS...]  (as root; 10 and 40 unless given)
#
# It runs the real nmcli, in English as the service runs it, against the suite's
# confined NetworkManager (tests/harness/networkmanager-fixture.sh) on a private
# bus of its own, each command started while the daemon is stopped. The commands
# of one round run side by side, so a round lasts as long as its slowest command.
# Each command ends by itself or after 300 s.
set -euo pipefail
cd "$(dirname "$0")/.."
slow_rounds=("$@")
[ ${#slow_rounds[@]} -gt 0 ] || slow_rounds=(10 40)
[ "$(id -u)" -eq 0 ] || { echo "bench/nmcli-limits.sh needs root (namespaces)." >&2; exit 2; }

work=$(mktemp -d /var/tmp/gnmh-nmcli-limits.XXXXXX)
chmod 0755 "$work"
children=()
stop_children() {
    trap - INT TERM HUP EXIT
    [ -n "${manager:-}" ] && kill -CONT "$manager" 2>/dev/null
    local pid
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap 'stop_children; exit 130' INT
trap 'stop_children; exit 143' TERM
trap 'stop_children; exit 129' HUP
trap stop_children EXIT

policy='  <include>/usr/share/dbus-1/system.d/org.freedesktop.NetworkManager.conf</include>
  <include>/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>'
template=$(<data/system-like-bus.conf.in)
template=${template//@LISTEN@/"unix:path=$work/bus"}
printf '%s\n' "${template//@POLICY@/"$policy"}" >"$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork 2>"$work/bus.log" &
children+=($!)
for _ in $(seq 100); do
    [ -S "$work/bus" ] && break
    sleep 0.05
done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus
export LANG=en_US.UTF-8 LANGUAGE=en_US

coproc tests/harness/networkmanager-fixture.sh networkmanager "$DBUS_SYSTEM_BUS_ADDRESS" "$work/nm"
children+=("$COPROC_PID")
namespace='' device=''
while IFS= read -r line <&"${COPROC[0]}"; do
    case "$line" in
        ready) break ;;
        DEVICE=*) device=${line#DEVICE=} ;;
        MANAGER_NAMESPACE=*) namespace=${line#MANAGER_NAMESPACE=} ;;
    esac
done
[ -n "$device" ] && [ -n "$namespace" ] || { echo "the confined NetworkManager did not start" >&2; exit 2; }
manager=$(for pid in $(ip netns pids "$namespace"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = NetworkManager ] && echo "$pid"
done | head -n 1)
[ -n "$manager" ] || { echo "no NetworkManager process in $namespace" >&2; exit 2; }

# What the service runs for each method, against profiles that exist ("Limits",
# and "Doomed" for the deletion, so that the commands of one round do not meet)
# and one that does not, and a Wi-Fi network nobody has (the confined
# NetworkManager has no Wi-Fi device), as a greeter's calls would meet them.
commands=(
    "execConnWifiPWD|device wifi connect Nowhere password secret1234"
    "execConnWifiHiden|device wifi connect Nowhere password secret1234 hidden yes"
    "nmNetworkSwitch|networking on"
    "nmWifiSwitch|radio wifi on"
    "nmConnAdd|connection add con-name Added ifname $device type ethernet"
    "nmConnDelete|connection delete Doomed"
    "zorvo_network_set_manualall|connection modify Limits ipv4.method manual ipv4.address 198.51.100.2/24 ipv4.gateway 198.51.100.1 ipv4.dns 203.0.113.53"
    "zorvo_network_set_automethod|connection modify Limits ipv4.method auto"
    "zorvo_network_set_con_down|connection down Limits"
    "zorvo_network_set_autoconnect|connection modify Limits connection.autoconnect no"
    "zorvo_network_get_autoconnect|connection show Limits"
    "zorvo_network_get_autoconnect (missing)|connection show Missing"
)

reset_profiles() {
    nmcli connection delete Limits >/dev/null 2>&1 || true
    nmcli connection delete Added >/dev/null 2>&1 || true
    nmcli connection delete Doomed >/dev/null 2>&1 || true
    nmcli connection add con-name Limits ifname "$device" type ethernet >/dev/null
    nmcli connection add con-name Doomed ifname "$device" type ethernet >/dev/null
    nmcli connection up Limits >/dev/null 2>&1 || true
}

# One round: every command started while NetworkManager is stopped; it continues
# after $1 seconds, or never when $1 is "never".
round() {
    local name=$1 continue_after=$2 index entry
    reset_profiles
    kill -STOP "$manager"
    for index in "${!commands[@]}"; do
        entry=${commands[$index]}
        # shellcheck disable=SC2086 # the command's words, as the service passes them
        (
            start=$(date +%s.%N)
            set +e
            timeout 300 nmcli ${entry#*|} </dev/null >"$work/$name.$index.out" 2>&1
            status=$?
            end=$(date +%s.%N)
            echo "$status $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >"$work/$name.$index.result"
        ) &
    done
    if [ "$continue_after" != never ]; then
        sleep "$continue_after"
        kill -CONT "$manager"
    fi
    wait_for_round "$name"
    kill -CONT "$manager"
}

wait_for_round() {
    local index
    for index in "${!commands[@]}"; do
        while [ ! -s "$work/$1.$index.result" ]; do
            sleep 0.2
        done
    done
}

print_round() {
    local name=$1 title=$2 index entry status seconds
    echo "## $title"
    echo
    echo "| Method | nmcli | exit status | seconds | first line |"
    echo "|---|---|---|---|---|"
    for index in "${!commands[@]}"; do
        entry=${commands[$index]}
        read -r status seconds <"$work/$name.$index.result"
        printf '| %s | `%s` | %s | %.1f | %s |\n' "${entry%%|*}" "${entry#*|}" "$status" \
            "$seconds" "$(head -n 1 "$work/$name.$index.out")"
    done
    echo
}

echo "nmcli $(nmcli --version | awk '{print $NF}'), NetworkManager $(NetworkManager --version)"
echo
round hung never
print_round hung "NetworkManager stopped (SIGSTOP) for good"
for seconds in "${slow_rounds[@]}"; do
    round "slow$seconds" "$seconds"
    print_round "slow$seconds" "NetworkManager stopped, continued after $seconds s"
done
