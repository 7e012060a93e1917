# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# The interface's two output files in the shared /tmp: root's from the install
# on (the package's postinst, then tmpfiles.d at every boot), so that a local
# account can neither take a path first nor replace what is there, and the
# service's answers stay what NetworkManager says.

readonly OUTPUT_FILES=(/tmp/zorvo-nm-btoutput-lightdm /tmp/zorvo-nm-auto-lightdm)

# What a local account plants at a path before the package comes: a file of its
# own at one, a link to a file of its own at the other.
plant_before_install() {
    as_account "$OTHER_ACCOUNT" sh -c "echo 'connection.autoconnect: no' >${OUTPUT_FILES[0]} &&
        echo planted >/tmp/gnmh-planted-target && ln -s /tmp/gnmh-planted-target ${OUTPUT_FILES[1]}"
}

# Prints type, owner, mode, link count and inode of PATH.
output_file_state() {
    ct stat -c '%F %U:%G %a %h %i' "$1" | sed 's/^regular empty file /regular file /'
}

# Root's regular files, readable by all and writable by root alone, one name each.
check_output_files_made_at_install() {
    local path state
    for path in "${OUTPUT_FILES[@]}"; do
        state=$(output_file_state "$path") || { echo "there is no $path"; return 1; }
        expect_equal "$path" "${state% *}" "regular file root:root 644 1" || return 1
    done
}

# What plant_before_install left: replaced by root's files, the link's target as
# it was.
check_planted_files_replaced() {
    check_output_files_made_at_install || return 1
    expect_equal "the planted link's target" "$(ct cat /tmp/gnmh-planted-target)" planted
}

# Every way a local account could take or change a path in sticky /tmp, each of
# which must fail and leave root's file as it was.
check_planting_refused() {
    local path before attempt
    for path in "${OUTPUT_FILES[@]}"; do
        before=$(output_file_state "$path") || return 1
        for attempt in "rm -f $path" "ln -sf /etc/hostname $path" "ln $path /tmp/gnmh-link-\$\$" \
            "echo x >/tmp/gnmh-own-\$\$ && mv -f /tmp/gnmh-own-\$\$ $path" "mkfifo $path" \
            "mkdir $path" "echo forged >>$path" "touch $path" "chmod 0666 $path"; do
            if as_account "$OTHER_ACCOUNT" sh -c "$attempt" 2>/dev/null; then
                echo "$OTHER_ACCOUNT could: $attempt"
                return 1
            fi
        done
        ct sh -c 'rm -f /tmp/gnmh-own-* /tmp/gnmh-link-*'
        expect_equal "$path after the attempts" "$(output_file_state "$path")" "$before" || return 1
    done
}

# After the attempts, the answers are still NetworkManager's: the autoconnect
# query answers the profile's flag both ways, and a connect runs nmcli with its
# file opened (the failure to open the file is logged apart).
check_answers_after_planting() {
    check_planting_refused || return 1
    ct nmcli connection modify "$PROFILE" connection.autoconnect yes || return 1
    expect_reply "b true" zorvo_network_get_autoconnect s "$PROFILE" || return 1
    ct nmcli connection modify "$PROFILE" connection.autoconnect no || return 1
    expect_reply "b false" zorvo_network_get_autoconnect s "$PROFILE" || return 1
    mark_journal
    expect_reply "b false" execConnWifiPWD ss "$WIFI_NETWORK" "$WIFI_PASSWORD" || return 1
    expect_connect_failure_logged execConnWifiPWD || return 1
    ! journal_since_mark | grep -q "Can't open the file" ||
        { echo "the service could not open its output file"; return 1; }
    check_planting_refused
}

# /tmp's cleaning by age passes over both files, whatever their age: here with an
# age of one second for /tmp, which takes an account's file of the same age.
check_output_files_outlive_cleaning() {
    local path status=0
    as_account "$OTHER_ACCOUNT" touch /tmp/gnmh-old-file || return 1
    ct sh -c 'echo "q /tmp 1777 root root 1s" >/etc/tmpfiles.d/tmp.conf' || return 1
    sleep 2
    ct systemd-tmpfiles --clean || status=1
    ct rm -f /etc/tmpfiles.d/tmp.conf
    [ "$status" -eq 0 ] || { echo "systemd-tmpfiles --clean failed"; return 1; }
    ! ct test -e /tmp/gnmh-old-file || { echo "the cleaning did not take an old file"; return 1; }
    for path in "${OUTPUT_FILES[@]}"; do
        ct test -f "$path" || { echo "the cleaning took $path"; return 1; }
    done
}

check_purge_removes_output_files() {
    local path
    CT_TIMEOUT=300 ct env DEBIAN_FRONTEND=noninteractive apt purge -y greeter-nm-helper ||
        { echo "apt could not purge the package"; return 1; }
    for path in "${OUTPUT_FILES[@]}"; do
        ! ct test -e "$path" || { echo "$path is still there after the purge"; return 1; }
    done
}
