# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# Each method called by the greeter, its effect read back from NetworkManager
# (nmcli -g), the journal or the file it writes.

readonly PROFILE=Office
readonly SECOND_PROFILE="Office 2"
readonly MANUAL_ADDRESS=198.51.100.2
readonly DNS_SERVER=203.0.113.53
readonly WIFI_NETWORK=GreeterTestNet
# Unique to this run, so that finding it anywhere in the journal means it leaked.
readonly WIFI_PASSWORD=gnmh-secret-$$-$RANDOM$RANDOM

check_conn_add() {
    greeter_call nmConnAdd ss "$PROFILE" "$MACHINE_DEVICE" >/dev/null || return 1
    expect_equal "the profile" \
        "$(profile_fields "$PROFILE" connection.id,connection.type,connection.interface-name)" \
        "$PROFILE"$'\n'802-3-ethernet$'\n'"$MACHINE_DEVICE"
}

check_set_manualall() {
    greeter_call zorvo_network_set_manualall sssss "$PROFILE" "$MANUAL_ADDRESS" 24 \
        "$MACHINE_PEER_ADDRESS" "$DNS_SERVER" >/dev/null || return 1
    expect_equal "the IPv4 settings" \
        "$(profile_fields "$PROFILE" ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns)" \
        manual$'\n'"$MANUAL_ADDRESS/24"$'\n'"$MACHINE_PEER_ADDRESS"$'\n'"$DNS_SERVER"
}

# The settings are real: brought up (by root here, as no method does it), the
# address answers the peer across the veth.
check_manual_profile_reachable() {
    ct nmcli --wait 30 connection up "$PROFILE" >/dev/null || { echo "nmcli connection up failed"; return 1; }
    ip netns exec "$MACHINE_PEER_NAMESPACE" ping -c 1 -W 5 "$MANUAL_ADDRESS" >/dev/null ||
        { echo "the peer gets no answer from $MANUAL_ADDRESS"; return 1; }
}

check_set_con_down() {
    expect_equal "the profile's state before" "$(profile_fields "$PROFILE" GENERAL.STATE)" activated ||
        return 1
    greeter_call zorvo_network_set_con_down s "$PROFILE" >/dev/null || return 1
    expect_equal "the profile's state after" "$(profile_fields "$PROFILE" GENERAL.STATE)" "" || return 1
    ! ct ip -o -4 address show dev "$MACHINE_DEVICE" | grep -q "$MANUAL_ADDRESS" ||
        { echo "$MANUAL_ADDRESS is still on $MACHINE_DEVICE"; return 1; }
}

check_set_automethod() {
    greeter_call zorvo_network_set_automethod s "$PROFILE" >/dev/null || return 1
    expect_equal "ipv4.method" "$(profile_fields "$PROFILE" ipv4.method)" auto
}

check_set_autoconnect() {
    expect_reply "b true" zorvo_network_set_autoconnect sb "$PROFILE" false || return 1
    expect_equal "connection.autoconnect" "$(profile_fields "$PROFILE" connection.autoconnect)" no ||
        return 1
    expect_reply "b true" zorvo_network_set_autoconnect sb "$PROFILE" true || return 1
    expect_equal "connection.autoconnect" "$(profile_fields "$PROFILE" connection.autoconnect)" yes
}

check_get_autoconnect() {
    local file=/tmp/zorvo-nm-auto-lightdm
    expect_reply "b true" zorvo_network_get_autoconnect s "$PROFILE" || return 1
    ct nmcli connection modify "$PROFILE" connection.autoconnect no || return 1
    expect_reply "b false" zorvo_network_get_autoconnect s "$PROFILE" || return 1
    expect_equal "$file" "$(ct stat -c '%F %U:%G' "$file")" "regular file root:root" || return 1
    as_account "$GREETER" cat "$file" | grep -q '^connection.autoconnect: *no$' ||
        { echo "the greeter cannot read 'connection.autoconnect: no' in $file"; return 1; }
}

check_conn_delete() {
    greeter_call nmConnDelete s "$PROFILE" >/dev/null || return 1
    ! ct nmcli -g connection.id connection show "$PROFILE" >/dev/null 2>&1 ||
        { echo "the profile $PROFILE is still there"; return 1; }
}

check_del_ethernet_con() {
    greeter_call nmConnAdd ss "$SECOND_PROFILE" "$MACHINE_DEVICE" >/dev/null || return 1
    expect_equal "the new profile" "$(profile_fields "$SECOND_PROFILE" connection.id)" \
        "$SECOND_PROFILE" || return 1
    greeter_call zorvo_network_del_ethernet_con s "$SECOND_PROFILE" >/dev/null || return 1
    ! ct nmcli -g connection.id connection show "$SECOND_PROFILE" >/dev/null 2>&1 ||
        { echo "the profile '$SECOND_PROFILE' is still there"; return 1; }
}

check_network_switch() {
    greeter_call nmNetworkSwitch b false >/dev/null || return 1
    expect_equal "networking" "$(ct nmcli networking)" disabled || return 1
    greeter_call nmNetworkSwitch b true >/dev/null || return 1
    expect_equal "networking" "$(ct nmcli networking)" enabled
}

check_wifi_switch() {
    greeter_call nmWifiSwitch b false >/dev/null || return 1
    expect_equal "the Wi-Fi radio" "$(ct nmcli radio wifi)" disabled || return 1
    greeter_call nmWifiSwitch b true >/dev/null || return 1
    expect_equal "the Wi-Fi radio" "$(ct nmcli radio wifi)" enabled
}

# There is no Wi-Fi device, so nmcli fails and the service says so in the log.
expect_connect_failure_logged() {
    local method=$1
    wait_until 5 journal_has_entry SYSLOG_IDENTIFIER=greeter-nm-helper PRIORITY=3 SYSLOG_FACILITY=1 \
        "MESSAGE=execute 'nmcli device wifi connect' in function '$method' failed" ||
        { echo "no LOG_ERR line from $method in the journal"; return 1; }
}

check_wifi_connect() {
    local file=/tmp/zorvo-nm-btoutput-lightdm
    mark_journal
    expect_reply "b false" execConnWifiPWD ss "$WIFI_NETWORK" "$WIFI_PASSWORD" || return 1
    expect_connect_failure_logged execConnWifiPWD || return 1
    # Root's file, emptied for nmcli's standard output, which is empty when it fails.
    expect_equal "$file" "$(ct stat -c '%F %U:%G' "$file")" "regular empty file root:root" || return 1
    as_account "$GREETER" cat "$file" >/dev/null || { echo "the greeter cannot read $file"; return 1; }
}

check_wifi_connect_hidden() {
    mark_journal
    greeter_call execConnWifiHiden ss "$WIFI_NETWORK" "$WIFI_PASSWORD" >/dev/null || return 1
    expect_connect_failure_logged execConnWifiHiden
}

# Every field of every entry, the service's standard error and the command lines
# journald records among them.
check_password_never_logged() {
    local count
    ct journalctl --no-pager -q --flush 2>/dev/null
    count=$(ct journalctl --no-pager -q -o export | grep -a -c -F "$WIFI_PASSWORD")
    expect_equal "journal entries with the password" "$count" 0 || return 1
    ! ct grep -qF "$WIFI_PASSWORD" /tmp/zorvo-nm-btoutput-lightdm ||
        { echo "the connect output file holds the password"; return 1; }
}
