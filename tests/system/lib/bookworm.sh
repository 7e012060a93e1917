# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# Debian 12 roots for the booted-machine tiers, made once and kept in the cache;
# roots of the release SYSTEM_SUITE names instead (trixie, sid) when it is set.
# Source after common.sh; needs root, debootstrap and unshare.
#
#   bookworm_root PACKAGE...    sets BOOKWORM_ROOT to the directory of a minbase
#                               bookworm root with PACKAGE... installed and apt's
#                               lists fetched,
#                               made with debootstrap on first use and kept under
#                               $(system_cache_dir)/roots/ by a key of the
#                               package list. Never write to it: boot a copy or an
#                               overlay of it.
#   bookworm_dependencies ROOT DEB...
#                               sets BOOKWORM_DEBS to a directory holding the .debs
#                               that
#                               `apt install ./DEB...` would still need on ROOT,
#                               so that a root without network can install DEB
#                               (copy them to its /var/cache/apt/archives). Kept
#                               in the cache by a key of ROOT and the packages'
#                               dependency fields.
#
# Call both directly, not inside $(...): they register their cleanup with on_exit.
# Both build into a temporary name and rename when complete, so an interrupted
# run leaves nothing that a later run would take for finished; debootstrap's and
# chroot's mounts stay in a mount namespace of their own.

# The bookworm mirror this machine's apt already uses, unless one is given.
bookworm_mirror() {
    apt-cache policy | awk -v arch="$(dpkg --print-architecture)" \
        '$3 == "bookworm/main" && $4 == arch { print $2; exit }'
}
# Bump when what a root holds changes in a way the package list does not show.
readonly BOOKWORM_ROOT_FORMAT=2

system_suite() {
    printf '%s\n' "${SYSTEM_SUITE:-bookworm}"
}

bookworm_key() {
    printf '%s\n' "$@" | sha256sum | cut -c1-16
}

bookworm_root() {
    local packages key cache root partial
    packages=$(printf '%s\n' "$@" | sort -u | paste -sd, -)
    # Asked only now: apt knows its mirrors once ensure_packages has updated it.
    BOOKWORM_MIRROR=${BOOKWORM_MIRROR:-$(bookworm_mirror)}
    [ -n "$BOOKWORM_MIRROR" ] || { echo "no bookworm/main mirror in apt's sources (set BOOKWORM_MIRROR)" >&2; return 1; }
    key=$(bookworm_key "$BOOKWORM_ROOT_FORMAT" "$BOOKWORM_MIRROR" "$(dpkg --print-architecture)" \
        "$packages")
    cache=$(system_cache_dir)/roots || return 1
    root=$cache/$(system_suite)-$key
    BOOKWORM_ROOT=$root
    [ -d "$root" ] && return 0
    bookworm_partial "$cache" "$(system_suite)-$key" || return 1
    partial=$BOOKWORM_PARTIAL
    # It becomes the root directory of a system that other accounts use.
    chmod 0755 "$partial" || return 1
    echo "Making a $(system_suite) root with $packages (once; kept in $cache)" >&2
    # debootstrap mounts /proc and /sys in the target; the namespace takes them
    # away even when it is interrupted.
    if ! run_interruptibly unshare --mount --propagation private -- \
        debootstrap --variant=minbase --include="$packages" "$(system_suite)" "$partial" \
        "$BOOKWORM_MIRROR" >"$partial.log" 2>&1; then
        echo "debootstrap failed; the end of its log:" >&2
        tail -n 20 "$partial.log" >&2
        [ -f "$partial/debootstrap/debootstrap.log" ] &&
            tail -n 20 "$partial/debootstrap/debootstrap.log" >&2
        rm -f "$partial.log"
        return 1
    fi
    # Unstable's Release file on a mirror can be past its Valid-Until. The root
    # is a throwaway test system, as the build roots are: apt in it (and in the
    # machines booted from it) takes the file as it is, signature still checked.
    echo 'Acquire::Check-Valid-Until "false";' \
        >"$partial/etc/apt/apt.conf.d/90greeter-nm-helper-tests" || return 1
    # Lists, so that apt inside can resolve a package's dependencies offline.
    if ! bookworm_chroot "$partial" apt-get update -qq >&2; then
        echo "apt-get update failed in the new root" >&2
        return 1
    fi
    bookworm_chroot "$partial" apt-get clean || return 1
    mv -T "$partial" "$root"
}

bookworm_dependencies() {
    local root=$1 fields key cache directory partial deb
    shift
    fields=$(for deb in "$@"; do
        dpkg-deb -f "$deb" Package Pre-Depends Depends Recommends
    done)
    key=$(bookworm_key "$root" "$fields")
    cache=$(system_cache_dir)/debs || return 1
    directory=$cache/$key
    BOOKWORM_DEBS=$directory
    [ -d "$directory" ] && return 0
    bookworm_partial "$cache" "$key" || return 1
    partial=$BOOKWORM_PARTIAL
    mkdir -p "$partial.root"/{upper,work,merged,debs} "$partial/archives/partial" || return 1
    # apt downloads as _apt, into archives/partial.
    chmod 0755 "$partial" "$partial/archives" || return 1
    cp -- "$@" "$partial.root/debs/" || return 1
    # apt works in an overlay of the root, with its archives in the new directory:
    # the cached root stays as it was.
    # shellcheck disable=SC2016
    if ! run_interruptibly unshare --mount --propagation private -- /bin/sh -euc '
        root=$1 work=$2 archives=$3
        mount -t overlay overlay \
            -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/merged"
        mount --bind "$archives" "$work/merged/var/cache/apt/archives"
        mkdir "$work/merged/tmp/debs"
        mount --bind "$work/debs" "$work/merged/tmp/debs"
        cp /etc/resolv.conf "$work/merged/etc/resolv.conf"
        chroot "$work/merged" /bin/sh -euc "
            apt-get install --download-only -y -qq /tmp/debs/*.deb >/dev/null"
    ' bookworm-dependencies "$root" "$partial.root" "$partial/archives" >&2; then
        echo "apt could not download the dependencies of $*" >&2
        return 1
    fi
    rm -rf "$partial.root"
    mkdir "$partial/debs" || return 1
    find "$partial/archives" -maxdepth 1 -name '*.deb' -exec mv -t "$partial/debs" {} + || return 1
    rm -rf "$partial/archives"
    mv -T "$partial/debs" "$directory" || return 1
    rm -rf "$partial"
}

# What a run killed before its cleanup (SIGKILL) left half made: the name carries
# the owner token (PID and start time) of the run that made it.
# Sets BOOKWORM_PARTIAL to a new directory in CACHE to build the entry NAME in,
# renamed into place when complete; it and its .log and .root siblings go at exit.
bookworm_partial() {
    local cache=$1 name=$2
    mkdir -p "$cache" || return 1
    bookworm_sweep_partials "$cache"
    BOOKWORM_PARTIAL=$(mktemp -d "$cache/.partial-$(owner_token "$$")-$name.XXXXXX") || return 1
    on_exit rm -rf "$BOOKWORM_PARTIAL" "$BOOKWORM_PARTIAL.log" "$BOOKWORM_PARTIAL.root"
}

bookworm_sweep_partials() {
    local partial
    for partial in "$1"/.partial-*; do
        [ -e "$partial" ] || continue
        owner_alive_in .partial- "${partial##*/}" || rm -rf "$partial"
    done
}

# Runs a command in ROOT with /proc and the host's resolver, for apt.
bookworm_chroot() {
    local root=$1
    shift
    # shellcheck disable=SC2016
    run_interruptibly unshare --mount --propagation private -- /bin/sh -euc '
        root=$1
        shift
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        mount -t proc proc "$root/proc"
        exec chroot "$root" "$@"
    ' bookworm-chroot "$root" "$@"
}
