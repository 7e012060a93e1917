#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# The refusing /usr/sbin/policy-rc.d that scripts/lib/networkmanager.sh puts in
# place while it installs NetworkManager: it is there during the install and gone
# after it however the install ends (success, failure, SIGTERM, SIGINT, SIGHUP),
# and one that was there before stays as it was. Left behind, it would refuse the
# service starts of every later package on the machine.
#
#   policyrcd-guard.sh SOURCE_DIRECTORY
#
# Runs as root in a mount namespace of its own with an empty /usr/sbin, so the
# machine's own policy-rc.d is never touched while other installs may run. The
# install itself is a stand-in that waits to be signalled or ends as told; the
# caller's own traps must come back once the install is over.
set -uo pipefail
source_directory=$(realpath "${1:?usage: policyrcd-guard.sh SOURCE_DIRECTORY}")
readonly guard=/usr/sbin/policy-rc.d
readonly administrators_own=$'#!/bin/sh\nexit 0\n'

if [ -z "${POLICYRCD_GUARD_INSIDE:-}" ]; then
    exec env POLICYRCD_GUARD_INSIDE=1 unshare --mount --propagation private -- "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /usr/sbin || { echo "FAIL setup: no /usr/sbin of our own"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# One install in a shell of its own, as scripts/run and scripts/test run it
# (set -euo pipefail, the libraries sourced); how it ends is $2: succeed, fail or
# wait (for a signal). SIGINT is set back to its default: a background command
# of this script would ignore it, and then could not trap it either.
start_install() {
    local case_directory=$1 ending=$2
    # shellcheck disable=SC2016
    env --default-signal=INT bash -c '
        set -euo pipefail
        source_directory=$1 case_directory=$2 ending=$3
        . "$source_directory/scripts/lib/packages.sh"
        . "$source_directory/scripts/lib/networkmanager.sh"
        # network-manager counts as not yet installed; the units stay as they are.
        dpkg-query() { return 1; }
        systemctl() { :; }
        ensure_packages() {
            cat /usr/sbin/policy-rc.d >"$case_directory/during" 2>/dev/null || : >"$case_directory/during"
            case "$ending" in
                succeed) return 0 ;;
                fail) return 1 ;;
            esac
            sleep 30 &
            echo "$!" >"$case_directory/sleeper"
            wait "$!"
        }
        trap "echo ran >\"\$case_directory/caller-trap\"" EXIT
        ensure_networkmanager_packages
        echo done >"$case_directory/returned"
    ' install "$source_directory" "$case_directory" "$ending" &
    install_pid=$!
}

failures=0
fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

# name | existing policy-rc.d | how the install ends | its exit status
cases=(
    "succeeds|no|succeed|0"
    "fails|no|fail|1"
    "interrupted by SIGTERM|no|TERM|143"
    "interrupted by SIGINT|no|INT|130"
    "interrupted by SIGHUP|no|HUP|129"
    "an administrator's own, succeeds|yes|succeed|0"
    "an administrator's own, interrupted by SIGTERM|yes|TERM|143"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name existing ending expected_status <<<"$row"
    case_directory=$work/${#name}-$RANDOM
    mkdir "$case_directory"
    rm -f "$guard"
    [ "$existing" = yes ] && { printf '%s' "$administrators_own" >"$guard"; chmod 0755 "$guard"; }

    case "$ending" in
        succeed | fail) start_install "$case_directory" "$ending" ;;
        *)
            start_install "$case_directory" wait
            for _ in $(seq 100); do
                [ -s "$case_directory/sleeper" ] && break
                sleep 0.05
            done
            kill -"$ending" "$install_pid"
            ;;
    esac
    wait "$install_pid"
    status=$?
    [ -s "$case_directory/sleeper" ] && kill "$(cat "$case_directory/sleeper")" 2>/dev/null

    during=$(cat "$case_directory/during" 2>/dev/null)
    if [ "$existing" = yes ]; then
        if [ "$(cat "$guard" 2>/dev/null)" != "$(printf '%s' "$administrators_own")" ]; then
            fail "$name" "the administrator's policy-rc.d was changed or removed"
            continue
        fi
    elif [ "$during" != "$(printf '#!/bin/sh\nexit 101')" ]; then
        fail "$name" "no refusing policy-rc.d during the install (saw: ${during:-nothing})"
        continue
    elif [ -e "$guard" ] || [ -L "$guard" ]; then
        fail "$name" "the refusing policy-rc.d was left behind"
        continue
    fi
    if [ "$status" -ne "$expected_status" ]; then
        fail "$name" "the install ended with $status, not $expected_status"
        continue
    fi
    if [ "$ending" = succeed ] && [ ! -e "$case_directory/returned" ]; then
        fail "$name" "ensure_networkmanager_packages did not return"
        continue
    fi
    if [ "$ending" = succeed ] && [ ! -e "$case_directory/caller-trap" ]; then
        fail "$name" "the caller's own EXIT trap did not come back"
        continue
    fi
    echo "PASS $name"
done
[ "$failures" -eq 0 ]
