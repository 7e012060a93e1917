# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# How the service ends and how the package changes under it: exitGreeterHelp, an
# upgrade while it runs, and the removal.

check_exit_and_restart() {
    local before after
    running_service || return 1
    before=$service_pid
    # It never replies.
    as_account "$GREETER" busctl --system --expect-reply=no call \
        org.greeter.nm /org/greeter/nm org.greeter.nm exitGreeterHelp >/dev/null || return 1
    wait_unit_state 10 inactive ||
        { echo "the unit is '$(unit_property ActiveState)' after exitGreeterHelp"; return 1; }
    expect_equal "the unit's result" "$(unit_property Result)" success || return 1
    expect_equal "the service's processes" "$(service_processes)" "" || return 1
    greeter_call nmNetworkSwitch b true >/dev/null || { echo "the next call failed"; return 1; }
    expect_equal "the unit's state after the next call" "$(unit_property ActiveState)" active ||
        return 1
    after=$(main_pid)
    [ "$after" -gt 0 ] && [ "$after" != "$before" ] ||
        { echo "the next call did not start a new service (PID $before, then $after)"; return 1; }
}

# The running service's binary is the file now installed, not one replaced under it.
expect_runs_installed_binary() {
    local pid=$1 exe installed running
    exe=$(ct readlink "/proc/$pid/exe")
    expect_equal "the service's binary" "$exe" /usr/libexec/greeter-nm-helper || return 1
    installed=$(ct stat -L -c %i /usr/libexec/greeter-nm-helper)
    running=$(ct stat -L -c %i "/proc/$pid/exe")
    expect_equal "the running binary's inode" "$running" "$installed"
}

check_upgrade_while_running() {
    local before after deb=/var/tmp/greeter-nm-helper/${SYSTEM_UPGRADE_DEB##*/}
    greeter_call nmNetworkSwitch b true >/dev/null || return 1
    running_service || return 1
    before=$service_pid
    CT_TIMEOUT=300 ct env DEBIAN_FRONTEND=noninteractive apt install -y "$deb" ||
        { echo "apt could not install the upgrade"; return 1; }
    expect_equal "the installed version" \
        "$(ct dpkg-query -W -f='${Version}' greeter-nm-helper)" "$SYSTEM_UPGRADE_VERSION" ||
        return 1
    greeter_call nmNetworkSwitch b true >/dev/null || { echo "the call after the upgrade failed"; return 1; }
    after=$(main_pid)
    [ "$after" -gt 0 ] && [ "$after" != "$before" ] ||
        { echo "the old service (PID $before) still serves after the upgrade (PID $after)"; return 1; }
    expect_runs_installed_binary "$after" || return 1
    expect_equal "NeedDaemonReload" "$(unit_property NeedDaemonReload)" no || return 1
    ct sh -c "tr '\\0' '\\n' </proc/$after/environ" |
        grep -qx "GREETER_NM_HELPER_PACKAGE_VERSION=$SYSTEM_UPGRADE_VERSION" ||
        { echo "the service was not started by the upgraded unit"; return 1; }
}

check_removal() {
    local error
    greeter_call nmNetworkSwitch b true >/dev/null || return 1
    running_service || return 1
    CT_TIMEOUT=300 ct env DEBIAN_FRONTEND=noninteractive apt remove -y greeter-nm-helper ||
        { echo "apt could not remove the package"; return 1; }
    expect_equal "the service's processes" "$(service_processes)" "" || return 1
    expect_equal "the unit's LoadState" "$(unit_property LoadState)" not-found || return 1
    for account in "$GREETER" root; do
        error=$(call_error_as "$account" nmNetworkSwitch boolean:true)
        expect_equal "the error for $account" "$error" org.freedesktop.DBus.Error.ServiceUnknown ||
            return 1
    done
}
