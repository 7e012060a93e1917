# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Clean build roots of Debian releases for scripts/package --suite, made once with
# mmdebstrap and kept under ${XDG_CACHE_HOME:-~/.cache}/greeter-nm-helper/roots/;
# every build runs in an overlay of one, so the cached root stays clean.
#   suite_build SUITE OUT DSC LINTIAN_TAGS
#       installs DSC's build dependencies in an overlay of SUITE's root, builds
#       OUT/DSC there as the account "builder" and checks it with
#       scripts/lib/binary-package.sh and SUITE's tools; the results land in OUT.
#   suite_reprotest SUITE OUT DSC OPTIONS
#       reprotest OPTIONS on OUT/DSC in an overlay of SUITE's root; its log lands
#       in OUT/reprotest.log.
#   suite_test SUITE [OPTIONS]
#       scripts/test OPTIONS on a clone of the committed tree, in a copy of SUITE's
#       root that goes afterwards.
# Sourced by scripts/package, after packages.sh. Needs root.
#
# The cache directory is the booted tiers' too (tests/system/lib/bookworm.sh),
# whose sweep removes a half-made root only when the run named in it has ended:
# a root is made under a name that carries this run's owner token.
# shellcheck source=../../tests/harness/namespaces.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/harness/namespaces.sh"

# What every build root holds, whatever the source package asks for: the tools
# that build and check, and the build dependencies as they are today, so that a
# build installs little.
SUITE_ROOT_PACKAGES=(build-essential debhelper devscripts fakeroot lintian binutils pkgconf
    cmake qt6-base-dev qt6-base-dev-tools systemd-dev)
# Bump when what a root holds changes in a way the package list does not show.
readonly SUITE_ROOT_FORMAT=1

suite_mirror() {
    # The mirror this machine's apt uses for its own release serves the others.
    apt-cache policy | awk -v arch="$(dpkg --print-architecture)" \
        '$3 ~ /^[a-z]+\/main$/ && $4 == arch && $2 ~ /debian\/?$/ { print $2; exit }'
}

# Sets SUITE_ROOT to the cached root of SUITE, made when missing. Callers run it
# under || or if, where set -e does not hold: every step is checked here.
suite_root() {
    local suite=$1 packages mirror key cache partial
    packages=("${SUITE_ROOT_PACKAGES[@]}")
    # Bookworm has no systemd-dev: systemd itself carries systemd.pc there.
    [ "$suite" != bookworm ] || packages=("${packages[@]/systemd-dev/systemd}")
    mirror=${DEBIAN_MIRROR:-$(suite_mirror)}
    [ -n "$mirror" ] || { echo "no Debian mirror in apt's sources (set DEBIAN_MIRROR)" >&2; return 1; }
    key=$(printf '%s\n' "$SUITE_ROOT_FORMAT" "$mirror" "$(dpkg --print-architecture)" \
        "${packages[@]}" | sha256sum | cut -c1-16)
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/greeter-nm-helper/roots
    SUITE_ROOT=$cache/build-$suite-$key
    [ -d "$SUITE_ROOT" ] && return 0
    mkdir -p "$cache" || return 1
    partial=$(mktemp -d "$cache/.partial-$(owner_token "$$")-build-$suite.XXXXXX") || return 1
    # shellcheck disable=SC2064
    trap "rm -rf '$partial'" EXIT
    echo "Making a $suite build root (once; kept in $cache)" >&2
    ensure_packages mmdebstrap || return 1
    # Unstable's Release file on a mirror can be past its Valid-Until; its
    # signature is still checked.
    rmdir "$partial" || return 1
    mmdebstrap --variant=buildd --aptopt='Acquire::Check-Valid-Until "false"' \
        --include="$(printf '%s,' "${packages[@]}")" "$suite" "$partial" "$mirror" >&2 || {
        echo "mmdebstrap failed: no $suite build root" >&2
        rm -rf "$partial"
        return 1
    }
    mv -T "$partial" "$SUITE_ROOT" || return 1
    trap - EXIT
}

# Runs the shell COMMANDS in an overlay of SUITE's root, with OUT's files in
# /build/out and scripts/lib/binary-package.sh and the file LINTIAN_TAGS in
# /build/tools; the files that COMMANDS write in /build/out land in OUT.
suite_chroot() {
    local suite=$1 out=$2 tags=$3 commands=$4 work status=0
    suite_root "$suite" || return 1
    work=$(mktemp -d /var/tmp/greeter-nm-helper-"$suite".XXXXXX)
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    mkdir -p "$work"/{upper,work,merged}
    # The overlay and the chroot's mounts live in a mount namespace of their own
    # and end with it, also when the build is interrupted.
    # shellcheck disable=SC2016
    unshare --mount --propagation private -- /bin/bash -euc '
        root=$1 work=$2 out=$3 tags=$4 commands=$5
        mount -t overlay overlay \
            -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/merged"
        merged=$work/merged
        mkdir -p "$merged/build/out" "$merged/build/tools"
        cp -t "$merged/build/out" "$out"/*
        cp scripts/lib/binary-package.sh "$merged/build/tools/"
        cp "$tags" "$merged/build/tools/lintian-tags"
        touch "$merged/build/tools/copied"
        cp /etc/resolv.conf "$merged/etc/resolv.conf"
        mount -t proc proc "$merged/proc"
        mount --rbind /dev "$merged/dev"
        mount -t tmpfs tmpfs "$merged/tmp"
        status=0
        # None of the environment here: this machine may have a TMPDIR, say,
        # that is no directory of the root.
        chroot "$merged" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            /bin/sh -euc "
            export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
            apt-get update -qq
            $commands
        " || status=$?
        # Only what the commands wrote: the rest may have changed in OUT since
        # (the logs of the checks that run beside this one, say).
        find "$merged/build/out" -maxdepth 1 -type f -newer "$merged/build/tools/copied" \
            -exec cp -t "$out" {} +
        exit "$status"
    ' suite-chroot "$SUITE_ROOT" "$work" "$out" "$tags" "$commands" || status=$?
    rm -rf "$work"
    trap - EXIT
    return "$status"
}

suite_build() {
    local suite=$1 out=$2 dsc=$3 tags=$4
    suite_chroot "$suite" "$out" "$tags" "
        apt-get build-dep -y -qq /build/out/$dsc >/dev/null
        useradd --create-home builder
        /build/tools/binary-package.sh /build/out/$dsc /build/tools/lintian-tags"
}

# reprotest on OUT/DSC with SUITE's reprotest and toolchain; its log lands in
# OUT/reprotest.log.
suite_reprotest() {
    local suite=$1 out=$2 dsc=$3 options=$4
    suite_chroot "$suite" "$out" /dev/null "
        apt-get install -y -qq --no-install-recommends ${REPROTEST_PACKAGES[*]} >/dev/null
        apt-get build-dep -y -qq /build/out/$dsc >/dev/null
        cd /build/out
        reprotest $options $dsc -- null >reprotest.log 2>&1"
}

suite_test() {
    local suite=$1 work status=0 environment=()
    shift
    # The suite fails, rather than skips, what a CI machine must be able to do.
    [ -z "${CI+set}" ] || environment=(--setenv=CI="$CI")
    suite_root "$suite" || return 1
    work=$(mktemp -d /var/tmp/greeter-nm-helper-test-"$suite".XXXXXX)
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    cp -a "$SUITE_ROOT/." "$work/"
    git clone -q . "$work/src"
    cp /etc/resolv.conf "$work/etc/resolv.conf"
    # A plain container, not booted: the suite makes its own mount and network
    # namespaces and runs its own bus daemons, which needs every capability. It
    # registers with no machine manager, which this machine may not run.
    # shellcheck disable=SC2016
    systemd-nspawn --quiet --register=no --keep-unit --capability=all -D "$work" \
        "${environment[@]}" --chdir=/src /bin/bash -c 'scripts/test "$@"' scripts/test "$@" ||
        status=$?
    rm -rf "$work"
    trap - EXIT
    return "$status"
}
