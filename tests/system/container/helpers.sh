# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# What the checks ask the booted container, each answer read back from where the
# system keeps it: systemd, the bus, NetworkManager, the journal, /proc.

readonly GREETER=lightdm
readonly OTHER_ACCOUNT=visitor
readonly UNIT=greeter-nm-helper.service

# Runs a command as ACCOUNT. Not runuser: its PAM session lines would put the
# command line, and so a password sent in a call, into the journal.
as_account() {
    local account=$1
    shift
    ct setpriv --reuid="$account" --regid="$account" --init-groups -- "$@"
}

# A method call on the system bus as the greeter; prints busctl's reply ("b true").
greeter_call() {
    as_account "$GREETER" busctl --system --timeout=120 call \
        org.greeter.nm /org/greeter/nm org.greeter.nm "$@"
}

# A method call as ACCOUNT that prints the bus's error name, if any, and nothing
# else; dbus-send names the error where busctl gives only its message.
call_error_as() {
    local account=$1 method=$2
    shift 2
    as_account "$account" dbus-send --system --print-reply --reply-timeout=30000 \
        --dest=org.greeter.nm /org/greeter/nm "org.greeter.nm.$method" "$@" 2>&1 >/dev/null |
        sed -n 's/^Error \([^:]*\):.*/\1/p'
}

unit_property() {
    ct systemctl show --property="$1" --value "$UNIT"
}

main_pid() {
    unit_property MainPID
}

# Sets service_pid to the running service's PID, or fails saying it does not run.
running_service() {
    service_pid=$(main_pid)
    [ "$service_pid" -gt 0 ] 2>/dev/null || { echo "the service is not running"; return 1; }
}

# The PIDs of the processes that run the service's binary, or ran it before it was
# replaced or removed.
service_processes() {
    # shellcheck disable=SC2016
    ct sh -c 'for process in /proc/[0-9]*; do
        case "$(readlink "$process/exe")" in
            /usr/libexec/greeter-nm-helper*) echo "${process#/proc/}" ;;
        esac
    done'
}

# Prints what nmcli -g gives for a profile's FIELDS.
profile_fields() {
    ct nmcli -g "$2" connection show "$1"
}

# Fails with a line naming WHAT and both values unless they are equal.
expect_equal() {
    local what=$1 actual=$2 expected=$3
    [ "$actual" = "$expected" ] && return 0
    # On one line: the reason is the last line a check writes.
    echo "$what is '${actual//$'\n'/\\n}', expected '${expected//$'\n'/\\n}'"
    return 1
}

expect_reply() {
    local actual
    actual=$(greeter_call "${@:2}") || { echo "the call $2 failed"; return 1; }
    expect_equal "the reply to $2" "$actual" "$1"
}

expect_unit_inactive() {
    expect_equal "the unit's state ($1)" "$(unit_property ActiveState)" inactive
}

wait_unit_state() {
    wait_until "$1" eval "[ \"\$(unit_property ActiveState)\" = '$2' ]"
}

# The journal's entries since mark_journal, one JSON object a line. No matches
# here: journalctl 252 skips the first matching entry after the cursor.
journal_since_mark() {
    ct journalctl --no-pager -q -o json --after-cursor="$journal_cursor"
}

# Whether an entry since the mark has every FIELD=VALUE given (plain text, no
# double quotes or backslashes in VALUE).
journal_has_entry() {
    local entries pair
    entries=$(journal_since_mark) || return 1
    for pair in "$@"; do
        entries=$(grep -F "\"${pair%%=*}\":\"${pair#*=}\"" <<<"$entries") || return 1
    done
}

mark_journal() {
    journal_cursor=$(ct journalctl --no-pager -q -n 1 -o cat --show-cursor | sed -n 's/^-- cursor: //p')
}

# The uid of an account inside the container.
uid_of() {
    ct id -u "$1"
}

systemd_major_version() {
    ct systemctl --version | awk 'NR == 1 { print $2 }'
}

# The release of the system, as its os-release names it (unstable: the next
# release's name).
release_codename() {
    # shellcheck disable=SC2016
    ct sh -c '. /etc/os-release && echo "$VERSION_CODENAME"'
}

# The most systemd-analyze security may give the unit on this release: each
# release's figure when its sandbox was last tightened, so that a change that
# loosens it fails.
exposure_bound() {
    case "$(release_codename)" in
        bookworm) echo 0.7 ;;
        trixie) echo 0.7 ;;
        *) echo 0.7 ;;
    esac
}
