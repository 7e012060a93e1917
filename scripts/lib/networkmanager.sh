# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# The confined NetworkManager that the end-to-end tests and scripts/run put behind
# the service. Sourced after scripts/lib/packages.sh.

# NetworkManager and nmcli, polkit for NetworkManager's permission checks, the
# namespaces and the veth pair, ping from the peer, and the Wi-Fi stand-in (run
# with Debian's own python3).
NETWORKMANAGER_PACKAGES=(network-manager polkitd iproute2 iputils-ping python3-dbusmock)

# Installs them without letting the daemon start on this machine's own system bus,
# now or at the next boot: the tests only ever run it confined.
ensure_networkmanager_packages() {
    local -a as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    local newly_installed=no
    dpkg-query -W -f='${Status}' network-manager 2>/dev/null | grep -q 'install ok installed' ||
        newly_installed=yes

    # Maintainer scripts start services through invoke-rc.d or deb-systemd-invoke,
    # and both ask policy-rc.d first; 101 means "not allowed". Left behind, it
    # would refuse every later package its service starts: it goes on every way
    # out of this install, an interrupted one included. One that was there before
    # belongs to someone else and stays as it is.
    local guard=no saved_traps='' remove_guard
    printf -v remove_guard '%q ' "${as_root[@]}" rm -f /usr/sbin/policy-rc.d
    if [ "$newly_installed" = yes ] && [ ! -e /usr/sbin/policy-rc.d ] &&
        [ ! -L /usr/sbin/policy-rc.d ]; then
        saved_traps=$(trap -p EXIT INT TERM HUP)
        # shellcheck disable=SC2064 # the command is fixed now, while as_root is in scope
        trap "$remove_guard" EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        trap 'exit 129' HUP
        guard=yes
        printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee /usr/sbin/policy-rc.d >/dev/null
        "${as_root[@]}" chmod 0755 /usr/sbin/policy-rc.d
    fi
    local status=0
    ensure_packages "${NETWORKMANAGER_PACKAGES[@]}" || status=$?
    if [ "$guard" = yes ]; then
        eval "$remove_guard"
        trap - EXIT INT TERM HUP
        eval "$saved_traps"
    fi
    if [ "$newly_installed" = yes ] && command -v systemctl >/dev/null 2>&1; then
        "${as_root[@]}" systemctl disable --quiet NetworkManager.service \
            NetworkManager-wait-online.service NetworkManager-dispatcher.service \
            2>/dev/null || true
    fi
    return "$status"
}

# Starts tests/harness/networkmanager-fixture.sh on the bus at $1 with its files in
# $2, adds its PID to the caller's `children`, and prints how to look at what the
# service changes, with $3 before each call of the service (runuser -u ACCOUNT --
# for a greeter's calls). The fixture stops NetworkManager and removes its
# namespaces when it gets SIGTERM or SIGINT, or when this shell goes away.
start_confined_networkmanager() {
    local address=$1 directory=$2 as_caller=${3:-} line device='' peer_address=''
    # A simple command, so that COPROC_PID is the fixture itself and not a subshell.
    coproc tests/harness/networkmanager-fixture.sh networkmanager "$address" "$directory"
    children+=("$COPROC_PID")
    while IFS= read -r line <&"${COPROC[0]}"; do
        case "$line" in
            ready) break ;;
            DEVICE=*) device=${line#DEVICE=} ;;
            PEER_ADDRESS=*) peer_address=${line#PEER_ADDRESS=} ;;
        esac
    done
    if [ -z "$device" ] || [ "$line" != ready ]; then
        echo "NetworkManager did not start confined (see $directory/NetworkManager.log);" \
            "the service runs without it." >&2
        return 0
    fi
    cat <<TEXT

A real NetworkManager runs behind the service, confined to network namespaces of
its own: it manages only the veth $device, whose peer is $peer_address. As on a
stock machine it asks polkit (this machine's polkitd and rules, on the same bus)
whether a caller other than root may do what it asks, so an account straight
through nmcli or NetworkManager's D-Bus API gets what it would get here; the
service runs as root and is never asked. Profiles the service makes, changes and
deletes are real; look at them with
  DBUS_SYSTEM_BUS_ADDRESS=$address nmcli connection show
  DBUS_SYSTEM_BUS_ADDRESS=$address nmcli connection show "Office"
and try
  ${as_caller}busctl --address=$address call org.greeter.nm /org/greeter/nm org.greeter.nm nmConnAdd ss Office $device
  ${as_caller}busctl --address=$address call org.greeter.nm /org/greeter/nm org.greeter.nm zorvo_network_set_manualall sssss Office 198.51.100.2 24 198.51.100.1 203.0.113.53
  ${as_caller}busctl --address=$address call org.greeter.nm /org/greeter/nm org.greeter.nm zorvo_network_get_autoconnect s Office
TEXT
}
