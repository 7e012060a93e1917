#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a program inside the mount namespace that `unshare -m` made for it, with a
# private /tmp and the test's own datagram socket at /dev/log, so that the fixed
# /tmp files and every syslog line stay inside the test, with PATH set to
# PROGRAM_PATH_VARIABLE and the umask to UMASK.
# Usage: sandbox.sh SYSLOG_SOCKET PROGRAM_PATH_VARIABLE UMASK PROGRAM [ARGUMENT...]
set -eu
syslog_socket=$1
program_path=$2
program_umask=$3
shift 3

mount -t tmpfs -o mode=1777 tmpfs /tmp
if [ ! -e /dev/log ] && [ ! -L /dev/log ]; then
    # No /dev/log to cover: give this namespace a /dev of its own that has the
    # usual nodes and room for one.
    mkdir /tmp/.host-dev
    mount --rbind /dev /tmp/.host-dev
    mount -t tmpfs -o mode=0755 tmpfs /dev
    for node in null zero full random urandom tty; do
        touch "/dev/$node"
        mount --bind "/tmp/.host-dev/$node" "/dev/$node"
    done
    mkdir /dev/pts /dev/shm
    mount --rbind /tmp/.host-dev/pts /dev/pts
    mount --rbind /tmp/.host-dev/shm /dev/shm
    ln -s /proc/self/fd /dev/fd
    ln -s /proc/self/fd/0 /dev/stdin
    ln -s /proc/self/fd/1 /dev/stdout
    ln -s /proc/self/fd/2 /dev/stderr
    umount -l /tmp/.host-dev
    rmdir /tmp/.host-dev
fi
touch /dev/log 2>/dev/null || true
mount --bind "$syslog_socket" /dev/log

umask "$program_umask"
# The program gets what a careless parent leaves to its children, none of which
# may reach nmcli: a descriptor without close-on-exec (this script, read-only),
# SIGINT and SIGQUIT ignored as a shell leaves a command it starts in the
# background, and a blocked signal. env sets the mask at the exec itself: the
# shell clears its own whenever it has waited for a command.
exec 9<"$0"
exec env --ignore-signal=INT,QUIT --block-signal=USR1 PATH="$program_path" "$@"
