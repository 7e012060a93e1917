# shellcheck shell=bash
# SPDX-License-Identifier: GPL-2.0-or-later
#
# The Debian package under test. Needs nothing else and sets no trap: the
# tiers source it after common.sh, tests/system/run on its own.
#
#   system_package_path         prints where scripts/package puts the package
#   system_package_is_stale DEB whether DEB is missing or older than a file of
#                               the tree that goes into it
#   system_package              sets SYSTEM_DEB to the package scripts/package
#                               builds from this tree: $GREETER_NM_HELPER_DEB if
#                               set, else build-package/greeter-nm-helper_<version>_<arch>.deb,
#                               built first when it is missing or older than a
#                               file of the tree that goes into it (through
#                               common.sh's run_interruptibly where the caller
#                               has it)
#   system_upgrade_package DEB DIRECTORY
#                               sets SYSTEM_UPGRADE_DEB to a copy of DEB in
#                               DIRECTORY with a higher version whose unit also
#                               sets GREETER_NM_HELPER_PACKAGE_VERSION to that
#                               version, so that a running service shows which
#                               unit started it; SYSTEM_UPGRADE_VERSION is set
#                               to the version

system_source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../..")

# Whether a file of the tree that can change what the package holds (tracked or
# new, as scripts/package copies them; not the tests, the benchmark, CI or the
# documents) is newer than the package.
system_package_is_stale() {
    local deb=$1 newer
    [ -f "$deb" ] || return 0
    git -C "$system_source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 1
    newer=$(cd "$system_source_dir" &&
        git ls-files -z --cached --others --exclude-standard -- . \
            ':!tests' ':!bench' ':!.ci' ':!*.md' |
        xargs -0 -r sh -c 'find "$@" -newer "$0" -print -quit 2>/dev/null' "$deb" | head -n 1)
    [ -n "$newer" ]
}

system_package_path() {
    local version
    version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$system_source_dir/debian/changelog")
    printf '%s\n' "$system_source_dir/build-package/greeter-nm-helper_${version}_$(dpkg --print-architecture).deb"
}

system_package() {
    if [ -n "${GREETER_NM_HELPER_DEB:-}" ]; then
        SYSTEM_DEB=$(realpath "$GREETER_NM_HELPER_DEB")
        return 0
    fi
    SYSTEM_DEB=$(system_package_path)
    if system_package_is_stale "$SYSTEM_DEB"; then
        echo "Building the package with scripts/package" >&2
        local -a runner=()
        declare -F run_interruptibly >/dev/null && runner=(run_interruptibly)
        local log status=0
        log=$(mktemp "${system_log_directory:-${TMPDIR:-/tmp}}/package.XXXXXX.log") || return 1
        "${runner[@]}" "$system_source_dir/scripts/package" >"$log" 2>&1 || status=$?
        if [ "$status" -ne 0 ]; then
            echo "scripts/package failed; the end of its output:" >&2
            tail -n 30 "$log" >&2
        fi
        rm -f "$log"
        [ "$status" -eq 0 ] || return 1
    fi
    [ -f "$SYSTEM_DEB" ] || { echo "no package at $SYSTEM_DEB" >&2; return 1; }
}

# A repack rather than a rebuild: dpkg sees the same upgrade either way (the
# maintainer scripts are the ones the package was built with), and the changed
# unit is what lets a check tell the new unit from the old one.
system_upgrade_package() {
    local deb=$1 directory=$2 tree version unit
    tree=$directory/upgrade-tree
    rm -rf "$tree" && dpkg-deb -R "$deb" "$tree" || return 1
    version=$(dpkg-deb -f "$deb" Version)+systemtest1
    dpkg --compare-versions "$version" gt "$(dpkg-deb -f "$deb" Version)" || return 1
    sed -i "s/^Version: .*/Version: $version/" "$tree/DEBIAN/control" || return 1
    # Under /lib or /usr/lib, as the release the package was built for wants it.
    unit=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./\(.*systemd/system/greeter-nm-helper\.service\)$|\1|p')
    [ -n "$unit" ] || return 1
    sed -i "/^\[Service\]/a Environment=GREETER_NM_HELPER_PACKAGE_VERSION=$version" "$tree/$unit" ||
        return 1
    grep -q "^Environment=GREETER_NM_HELPER_PACKAGE_VERSION=" "$tree/$unit" || return 1
    sed -i "s|^[0-9a-f]*  $unit\$|$(cd "$tree" && md5sum "$unit" | cut -d' ' -f1)  $unit|" \
        "$tree/DEBIAN/md5sums" || return 1
    SYSTEM_UPGRADE_DEB=$directory/greeter-nm-helper_${version}_$(dpkg-deb -f "$deb" Architecture).deb
    SYSTEM_UPGRADE_VERSION=$version
    dpkg-deb --root-owner-group -b "$tree" "$SYSTEM_UPGRADE_DEB" >/dev/null || return 1
    rm -rf "$tree"
}
