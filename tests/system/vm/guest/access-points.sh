# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# The simulated Wi-Fi inside the test machine: three mac80211_hwsim radios on one
# simulated medium. wlan0 is NetworkManager's; hostapd serves a visible WPA2-PSK
# network on wlan1 and a hidden one on wlan2, and dnsmasq hands out addresses
# from a documentation range on each. The image tells NetworkManager to leave
# wlan1 and wlan2 alone.

CLIENT=wlan0
VISIBLE_SSID=gnmh-visible
VISIBLE_PSK=visible-Qx7rT2vLp9
VISIBLE_PREFIX=192.0.2.
HIDDEN_SSID=gnmh-hidden
HIDDEN_PSK=hidden-Mw4kZ8nJd3
HIDDEN_PREFIX=198.51.100.
# An open network that starts only after the first scans, on wlan3.
LATE_SSID=gnmh-late
LATE_PREFIX=203.0.113.

ap_dir=/run/gnmh-ap

# hostapd_config INTERFACE SSID PSK CHANNEL [EXTRA]
hostapd_config() {
    cat <<CONF
interface=$1
driver=nl80211
ctrl_interface=$ap_dir/ctrl
ssid=$2
hw_mode=g
channel=$4
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=$3
${5:-}
CONF
}

# wait_until SECONDS COMMAND...: true once the command succeeds, asked every second.
wait_until() {
    local deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 1
    done
}

hostapd_enabled() {
    hostapd_cli -p "$ap_dir/ctrl" -i "$1" status 2>/dev/null | grep -qx 'state=ENABLED'
}

# Loads the radios and writes the configurations; prints why on failure.
access_points_prepare() {
    local interface tries=0
    mkdir -p "$ap_dir"
    if ! modprobe mac80211_hwsim radios=4; then
        echo "modprobe mac80211_hwsim failed"
        return 1
    fi
    for interface in "$CLIENT" wlan1 wlan2 wlan3; do
        while [ ! -e "/sys/class/net/$interface" ]; do
            if [ "$tries" -ge 100 ]; then
                echo "no $interface 10 s after loading mac80211_hwsim"
                return 1
            fi
            sleep 0.1
            tries=$((tries + 1))
        done
    done
    # The image leaves only wlan1 and wlan2 to the access points.
    nmcli device set wlan3 managed no >&2
    if ! ip address add "${VISIBLE_PREFIX}1/24" dev wlan1 ||
        ! ip address add "${HIDDEN_PREFIX}1/24" dev wlan2 ||
        ! ip address add "${LATE_PREFIX}1/24" dev wlan3; then
        echo "cannot give the access points their addresses"
        return 1
    fi
    hostapd_config wlan1 "$VISIBLE_SSID" "$VISIBLE_PSK" 1 >"$ap_dir/visible.conf"
    hostapd_config wlan2 "$HIDDEN_SSID" "$HIDDEN_PSK" 6 ignore_broadcast_ssid=1 \
        >"$ap_dir/hidden.conf"
    printf 'interface=wlan3\ndriver=nl80211\nctrl_interface=%s\nssid=%s\nhw_mode=g\nchannel=11\n' \
        "$ap_dir/ctrl" "$LATE_SSID" >"$ap_dir/late.conf"
}

# The open network on wlan3, beaconing; with an address for its clients only once
# asked to (late_access_point_serves_addresses), so that a join waits meanwhile.
late_access_point_start() {
    if ! hostapd -B -P "$ap_dir/hostapd-late.pid" -f "$ap_dir/hostapd-late.log" \
        "$ap_dir/late.conf"; then
        echo "hostapd did not start the late network (see hostapd-late.log)"
        return 1
    fi
    wait_until 30 hostapd_enabled wlan3 || {
        echo "hostapd did not enable wlan3 within 30 s (see hostapd-late.log)"
        return 1
    }
}

late_access_point_serves_addresses() {
    dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=wlan3 \
        --except-interface=lo --dhcp-range="${LATE_PREFIX}10,${LATE_PREFIX}99,255.255.255.0,1h" \
        --dhcp-leasefile="$ap_dir/dnsmasq-late.leases" --pid-file="$ap_dir/dnsmasq-late.pid" \
        --log-facility="$ap_dir/dnsmasq-late.log" --log-dhcp || {
        echo "dnsmasq did not start for the late network (see dnsmasq-late.log)"
        return 1
    }
}

# Stops what a previous access_points_start started, by its PID file.
access_points_stop() {
    local pidfile pid tries
    for pidfile in "$ap_dir/hostapd.pid" "$ap_dir/dnsmasq.pid"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        rm -f "$pidfile"
        kill "$pid" 2>/dev/null || continue
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
    done
}

# Both access points beaconing (or, for the hidden one, answering) and handing
# out addresses; prints why on failure. Also right after the radios were
# soft-blocked: hostapd does not always take its interfaces back by itself.
access_points_start() {
    local interface
    access_points_stop
    # Its log stays out of the journal, whose lines the checks search for secrets.
    if ! hostapd -B -P "$ap_dir/hostapd.pid" -f "$ap_dir/hostapd.log" \
        "$ap_dir/visible.conf" "$ap_dir/hidden.conf"; then
        echo "hostapd did not start (see hostapd.log)"
        return 1
    fi
    for interface in wlan1 wlan2; do
        if ! wait_until 30 hostapd_enabled "$interface"; then
            echo "hostapd did not enable $interface within 30 s (see hostapd.log)"
            return 1
        fi
    done
    if ! dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces \
        --interface=wlan1 --interface=wlan2 --except-interface=lo \
        --dhcp-range="${VISIBLE_PREFIX}10,${VISIBLE_PREFIX}99,255.255.255.0,1h" \
        --dhcp-range="${HIDDEN_PREFIX}10,${HIDDEN_PREFIX}99,255.255.255.0,1h" \
        --dhcp-leasefile="$ap_dir/dnsmasq.leases" --pid-file="$ap_dir/dnsmasq.pid" \
        --log-facility="$ap_dir/dnsmasq.log" --log-dhcp; then
        echo "dnsmasq did not start (see dnsmasq.log)"
        return 1
    fi
}

# Copies the access points' logs to the directory $1.
access_points_logs() {
    cp "$ap_dir"/hostapd*.log "$ap_dir"/dnsmasq*.log "$1/" 2>/dev/null || true
}
