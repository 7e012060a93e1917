# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# From the boot to the first call: the install, the policy, bus activation and
# the sandbox the unit puts the service in.

check_booted() {
    machine_wait_ready 90 || return 1
    local state unit
    for unit in dbus.service NetworkManager.service; do
        state=$(ct systemctl is-active "$unit")
        expect_equal "$unit" "$state" active || return 1
    done
    # Managed: NetworkManager has taken the veth, whatever its carrier.
    wait_until 30 eval "! ct nmcli -g GENERAL.STATE device show $MACHINE_DEVICE | grep -q unmanaged" || {
        echo "NetworkManager does not manage $MACHINE_DEVICE:" \
            "$(ct nmcli -g GENERAL.STATE device show "$MACHINE_DEVICE")"
        return 1
    }
}

# As a display manager's package makes its account, and a local user besides.
make_accounts() {
    ct adduser --system --group --quiet --home /var/lib/lightdm --no-create-home \
        --shell /bin/false --gecos "Light Display Manager" "$GREETER" &&
        ct adduser --quiet --disabled-password --gecos "" "$OTHER_ACCOUNT"
}

check_install() {
    make_accounts || { echo "could not make the accounts"; return 1; }
    plant_before_install || { echo "$OTHER_ACCOUNT could not plant the output files' paths"; return 1; }
    local deb=/var/tmp/greeter-nm-helper/${SYSTEM_DEB##*/}
    CT_TIMEOUT=300 ct env DEBIAN_FRONTEND=noninteractive apt install -y "$deb" || {
        echo "apt could not install ${SYSTEM_DEB##*/} (the container has no network)"
        return 1
    }
    expect_equal "the installed version" \
        "$(ct dpkg-query -W -f='${Status} ${Version}' greeter-nm-helper)" \
        "install ok installed $(dpkg-deb -f "$SYSTEM_DEB" Version)" || return 1
    # Pulled in from the downloaded dependencies, not there before.
    local qt_dbus
    qt_dbus=$(dpkg-deb -f "$SYSTEM_DEB" Depends | grep -o 'libqt[56]dbus[56][a-z0-9]*' | head -n 1)
    [ -n "$qt_dbus" ] || { echo "the package depends on no Qt D-Bus library"; return 1; }
    ct dpkg-query -W -f='${Status}\n' "$qt_dbus" | grep -qx 'install ok installed' ||
        { echo "$qt_dbus was not installed with the package"; return 1; }
}

check_install_starts_nothing() {
    expect_equal "is-enabled" "$(ct systemctl is-enabled "$UNIT")" static || return 1
    expect_unit_inactive "after the install" || return 1
    expect_equal "the service's processes" "$(service_processes)" ""
}

check_other_account_denied() {
    local error
    mark_journal
    error=$(call_error_as "$OTHER_ACCOUNT" nmNetworkSwitch boolean:false)
    expect_equal "the error for $OTHER_ACCOUNT" "$error" org.freedesktop.DBus.Error.AccessDenied ||
        return 1
    expect_unit_inactive "after the denied call" || return 1
    expect_equal "networking" "$(ct nmcli networking)" enabled || return 1
    ! journal_since_mark | grep -q "Activating[^\"]*org.greeter.nm" ||
        { echo "the denied call activated the service"; return 1; }
}

check_first_call_activates() {
    local uid
    expect_unit_inactive "before the first call" || return 1
    uid=$(uid_of "$GREETER")
    mark_journal
    greeter_call nmNetworkSwitch b true >/dev/null || { echo "the greeter's call failed"; return 1; }
    expect_equal "the unit's state after the call" "$(unit_property ActiveState)" active || return 1
    # dbus-daemon logs the request before the start, and the success after it.
    wait_until 5 eval "journal_since_mark | grep -F '\"_SYSTEMD_UNIT\":\"dbus.service\"' |
        grep -q \"Activating via systemd: service name='org.greeter.nm' unit='$UNIT' requested by '[^']*' (uid=$uid \"" ||
        { echo "dbus-daemon did not log an activation through systemd for uid $uid"; return 1; }
    wait_until 5 journal_has_entry _SYSTEMD_UNIT=dbus.service \
        "MESSAGE=[system] Successfully activated service 'org.greeter.nm'" ||
        { echo "dbus-daemon did not log the activation's success"; return 1; }
}

# One field of /proc/MainPID/status.
status_field() {
    ct sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status"
}

check_sandbox_capabilities() {
    running_service || return 1
    expect_equal CapEff "$(status_field "$service_pid" CapEff)" 0000000000000000 &&
        expect_equal CapBnd "$(status_field "$service_pid" CapBnd)" 0000000000000000 &&
        expect_equal CapAmb "$(status_field "$service_pid" CapAmb)" 0000000000000000
}

check_sandbox_no_new_privileges() {
    running_service || return 1
    expect_equal NoNewPrivs "$(status_field "$service_pid" NoNewPrivs)" 1
}

check_sandbox_seccomp() {
    running_service || return 1
    expect_equal Seccomp "$(status_field "$service_pid" Seccomp)" 2
}

# Whether the running service has a namespace of KIND (net, user, ...) other
# than PID 1's.
expect_own_namespace() {
    local kind=$1 own system
    own=$(ct readlink "/proc/$service_pid/ns/$kind")
    system=$(ct readlink "/proc/1/ns/$kind")
    [ -n "$own" ] && [ "$own" != "$system" ] ||
        { echo "the service's $kind namespace is '$own', PID 1's '$system'"; return 1; }
}

check_sandbox_network_namespace() {
    local pid
    running_service || return 1
    pid=$service_pid
    expect_own_namespace net || return 1
    # Only a loopback there, and no veth.
    ! ct nsenter -t "$pid" -n ip -o link | grep -q "$MACHINE_DEVICE" ||
        { echo "the service sees $MACHINE_DEVICE"; return 1; }
}

# The same /tmp, writable: the output files of the interface live there.
check_sandbox_shared_tmp() {
    local pid probe
    running_service || return 1
    pid=$service_pid
    probe=/tmp/gnmh-probe-$$-$RANDOM
    ct touch "$probe" || return 1
    ct test -e "/proc/$pid/root$probe" || { echo "the service does not see $probe"; return 1; }
    ct rm -f "$probe"
    ct nsenter -t "$pid" -m touch "$probe" || { echo "/tmp is not writable in the service's view"; return 1; }
    ct test -e "$probe" || { echo "a file the service's view made in /tmp is not in the system's"; return 1; }
    ct rm -f "$probe"
}

check_sandbox_read_only_system() {
    local pid
    running_service || return 1
    pid=$service_pid
    ! ct nsenter -t "$pid" -m touch /usr/gnmh-probe 2>/dev/null ||
        { ct rm -f /usr/gnmh-probe; echo "/usr is writable in the service's view"; return 1; }
    ! ct nsenter -t "$pid" -m touch /etc/gnmh-probe 2>/dev/null ||
        { ct rm -f /etc/gnmh-probe; echo "/etc is writable in the service's view"; return 1; }
    [ -n "$(ct ls -A /root)" ] || { echo "the system's /root is empty"; return 1; }
    expect_equal "/root in the service's view" "$(ct nsenter -t "$pid" -m ls -A /root 2>/dev/null)" ""
}

# Each release's own namespace: from systemd 257 every account below 65536 maps
# to itself, before that root alone.
check_sandbox_user_namespace() {
    local pid expected
    running_service || return 1
    pid=$service_pid
    expect_own_namespace user || return 1
    expected="0 0 1"
    [ "$(systemd_major_version)" -lt 257 ] || expected="0 0 65536"
    expect_equal "the service's uid_map" "$(ct cat "/proc/$pid/uid_map" | xargs)" "$expected" &&
        expect_equal "the service's uid" "$(status_field "$pid" Uid | awk '{print $2}')" 0
}

# systemd-analyze security's overall figure for the installed unit; SANDBOX_EXPOSURE
# and SANDBOX_EXPOSURE_BOUND are left set for the tier to print.
check_sandbox_exposure() {
    SANDBOX_EXPOSURE=$(ct systemd-analyze security --no-pager "$UNIT" |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
    SANDBOX_EXPOSURE_BOUND=$(exposure_bound)
    [ -n "$SANDBOX_EXPOSURE" ] || { echo "systemd-analyze security gave no figure"; return 1; }
    awk -v figure="$SANDBOX_EXPOSURE" -v bound="$SANDBOX_EXPOSURE_BOUND" \
        'BEGIN { exit !(figure <= bound) }' ||
        { echo "the exposure is $SANDBOX_EXPOSURE, above the bound $SANDBOX_EXPOSURE_BOUND"; return 1; }
}
