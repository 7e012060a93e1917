# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# The practice Wi-Fi of scripts/run --wifi: python3-dbusmock's NetworkManager
# stand-in with a Wi-Fi device and access points, the one tst_wifimock uses
# (tests/harness/networkmanager-fixture.sh wifi-mock), on the practice bus in
# place of the confined NetworkManager.
#   start_practice_wifi ADDRESS DIRECTORY [AS_CALLER]
#       starts it, adds its PID to the caller's children array and prints how to
#       try the network menu against it.

start_practice_wifi() {
    local address=$1 directory=$2 as_caller=${3:-} line key
    local -A announced=()
    # A simple command, so that COPROC_PID is the fixture itself and not a subshell.
    coproc tests/harness/networkmanager-fixture.sh wifi-mock "$address" "$directory"
    children+=("$COPROC_PID")
    while IFS= read -r line <&"${COPROC[0]}"; do
        [ "$line" = ready ] && break
        key=${line%%=*}
        announced[$key]=${line#*=}
    done
    if [ "$line" != ready ]; then
        echo "The Wi-Fi stand-in did not start (see $directory/wifi-mock.log)." >&2
        return 1
    fi
    local pid
    pid=$(busctl --address="$address" call org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus GetConnectionUnixProcessID s org.freedesktop.NetworkManager |
        awk '{print $2}')
    # dbus-send prints an error's name, which a greeter goes by.
    local menu="${as_caller}dbus-send --bus=$address --print-reply --dest=org.greeter.nm /org/greeter/NetworkMenu1 org.greeter.NetworkMenu1"
    cat <<TEXT

A Wi-Fi stand-in for NetworkManager runs behind the service (python3-dbusmock's
template, PID $pid; its calls are logged in ${announced[CALL_LOG]}), with the
device ${announced[WIFI_DEVICE]} and the networks ${announced[WIFI_SSID]}, ${announced[WIFI_GUARDED_SSID]} (WPA2, key
"${announced[WIFI_GUARDED_PASSWORD]}") and ${announced[WIFI_OPEN_SSID]} (open). Try the network menu:
  $menu.JoinWifi string:${announced[WIFI_GUARDED_SSID]} "string:wrong horse" boolean:false
      (Error org.greeter.NetworkMenu1.Error.WrongPassword)
  $menu.JoinWifi string:${announced[WIFI_GUARDED_SSID]} "string:${announced[WIFI_GUARDED_PASSWORD]}" boolean:false
  $menu.JoinWifi string:Nowhere string:secret boolean:false
      (Error org.greeter.NetworkMenu1.Error.NetworkNotFound)
  $menu.JoinWifi string:${announced[WIFI_OPEN_SSID]} string: boolean:false
  $menu.JoinWifi string:${announced[WIFI_SSID]} "string:any key" boolean:true
  $menu.Rescan
What differs from a radio: every join answers at once (no scan, handshake or
DHCP, no address on the device); only ${announced[WIFI_GUARDED_SSID]} checks its key, and a wrong
key fails the request itself ("Failed to add/activate new connection: Secrets
were required, but not provided") where NetworkManager fails the activation
after the handshake; the stand-in keeps every profile and cannot change one, so
a second join of a network it has joined fails (Error.Failed). Make
NetworkManager hang with
  kill -STOP $pid     (and kill -CONT $pid to let it go on)
and the service's calls wait as nmcli waits (GREETER-AUTHORS.md, "Timeouts").
TEXT
}
