#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command with a test's private bus as its system bus, also under an
# account that may not enter the directory that holds the bus socket (a test's
# own is root's alone): in a mount namespace of its own the socket is bound into
# a /tmp of the command's own.
#
#   on-private-bus.sh BUS_ADDRESS UID GID COMMAND [ARGUMENT...]
#
# BUS_ADDRESS is a unix:path= address. The command runs as UID and GID with no
# supplementary groups, or as root, unchanged, when UID is 0 (polkitd takes its
# own account itself).
set -eu
address=${1:?usage: on-private-bus.sh BUS_ADDRESS UID GID COMMAND [ARGUMENT...]}
uid=${2:?uid missing}
gid=${3:?gid missing}
shift 3
case "$address" in
    unix:path=*) ;;
    *) echo "on-private-bus.sh: not a unix:path= address: $address" >&2; exit 2 ;;
esac
socket=${address#unix:path=}
socket=${socket%%,*}

if [ -z "${ON_PRIVATE_BUS_INSIDE:-}" ]; then
    exec env ON_PRIVATE_BUS_INSIDE=1 unshare --mount --propagation private -- "$0" "$address" \
        "$uid" "$gid" "$@"
fi
unset ON_PRIVATE_BUS_INSIDE
# The new /tmp is made beside the socket and only then moved over /tmp: the
# socket itself may lie under /tmp (a checkout there), which the move hides.
# The empty directory left behind goes with the test's own.
new_tmp=$socket.tmp
mkdir -p "$new_tmp"
mount -t tmpfs -o mode=0755 tmpfs "$new_tmp"
: >"$new_tmp/bus"
mount --bind "$socket" "$new_tmp/bus"
mount --move "$new_tmp" /tmp
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/bus
if [ "$uid" -eq 0 ]; then
    exec "$@"
fi
exec setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"
