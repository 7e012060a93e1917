# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the named Debian packages that are missing, non-interactively.
# Sourced by the scripts in scripts/.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local -a as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            as_root=(sudo)
        else
            echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the service needs, with Qt 5 or with Qt 6 (qt_packages 5|6).
QT5_PACKAGES=(qtbase5-dev qtbase5-dev-tools)
QT6_PACKAGES=(qt6-base-dev qt6-base-dev-tools)
BUILD_PACKAGES=(cmake make g++ pkg-config libdbus-1-dev libglib2.0-dev)
qt_packages() {
    if [ "$1" = 6 ]; then
        printf '%s\n' "${QT6_PACKAGES[@]}"
    else
        printf '%s\n' "${QT5_PACKAGES[@]}"
    fi
}

# What the booted-machine tests need besides the build: a Debian root, a
# container to boot it in, its network namespaces and a ping from the peer.
SYSTEM_TEST_PACKAGES=(debootstrap systemd-container iproute2 iputils-ping procps util-linux)
# What scripts/package --check's three checks run on this machine.
AUTOPKGTEST_PACKAGES=(autopkgtest openssh-client)
PIUPARTS_PACKAGES=(debootstrap piuparts util-linux)
REPROTEST_PACKAGES=(reprotest faketime disorderfs diffoscope-minimal locales-all)
