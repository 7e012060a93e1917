# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# The test machine's disk image: Debian 12 with systemd, NetworkManager, the
# simulated Wi-Fi's tools and the service's dependencies, but not the service,
# which each run installs from the share. Built once per package list (and per
# version of this file) into the cache, with its kernel and initrd beside it;
# qemu only ever opens it with snapshot=on, so it stays as built.

# The account the package's bus policy lets call the service: the build's
# default GREETER_USER.
GREETER_USER=lightdm

# Everything but the service's own dependencies, which come from the .deb.
# (libpam-systemd stands in for the logind that polkitd, and so NetworkManager,
# depends on: debootstrap takes no virtual package.)
IMAGE_PACKAGES=(systemd systemd-sysv libpam-systemd udev dbus kmod network-manager iproute2
    linux-image-amd64 initramfs-tools wpasupplicant hostapd dnsmasq-base
    wireless-regdb iw rfkill)

# The radios the checks' access points run on; the client is wlan0.
ACCESS_POINT_INTERFACES=(wlan1 wlan2)

# image_packages DEB: the image's package list, one a line, sorted: the fixed
# ones and the first alternative of each of the package's dependencies but the
# system bus, a virtual package that debootstrap cannot install by name: dbus,
# among the fixed ones, provides it.
image_packages() {
    local depends
    depends=$(dpkg-deb -f "$1" Depends) || return 1
    {
        printf '%s\n' "${IMAGE_PACKAGES[@]}"
        tr ',' '\n' <<<"$depends" | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' |
            grep -v -e '^$' -e 'dbus-system-bus$'
    } | sort -u
}

# image_dir PACKAGES: the cache directory of the image for that package list.
image_dir() {
    local key
    key=$({ printf '%s\n' "$1"; cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-16)
    printf '%s/vm-%s\n' "$(system_cache_dir)" "$key"
}

# Writes what the checks need into the unpacked system at $1.
configure_rootfs() {
    local root=$1 interface unmanaged=''
    echo gnmh-vm >"$root/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 gnmh-vm\n' >"$root/etc/hosts"
    printf '/dev/vda / ext4 rw 0 0\n' >"$root/etc/fstab"

    for interface in "${ACCESS_POINT_INTERFACES[@]}"; do
        unmanaged+="interface-name:$interface;"
    done
    cat >"$root/etc/NetworkManager/conf.d/gnmh-vm.conf" <<CONF
# The access points' radios belong to hostapd; NetworkManager gets only wlan0.
[keyfile]
unmanaged-devices=${unmanaged%;}

[device]
wifi.scan-rand-mac-address=no
CONF

    # The checks start hostapd themselves, with their own configuration.
    ln -sfn /dev/null "$root/etc/systemd/system/hostapd.service"

    # Runs the share's script once the machine is up, and powers off when it ends,
    # however it ends.
    cat >"$root/etc/systemd/system/gnmh-share.service" <<'UNIT'
[Unit]
Description=Run the host's checks from the shared directory
After=multi-user.target
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStartPre=/bin/mkdir -p /run/gnmh-share
ExecStartPre=/sbin/modprobe -a 9pnet_virtio 9p
ExecStartPre=/bin/mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 gnmh-share /run/gnmh-share
ExecStart=/bin/bash /run/gnmh-share/run
TimeoutStartSec=14min
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
UNIT
    mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
    ln -sfn ../gnmh-share.service "$root/etc/systemd/system/multi-user.target.wants/gnmh-share.service"

    # Before the package, as on a machine whose display manager is installed.
    useradd --root "$root" --system --no-create-home --home-dir "/var/lib/$GREETER_USER" \
        --shell /usr/sbin/nologin "$GREETER_USER"
}

# build_image DIR PACKAGES LOG: debootstrap, configure, and pack the system into
# DIR/rootfs.raw with DIR/vmlinuz and DIR/initrd.img; DIR appears only when
# complete. On failure, says why in `reason`. Runs in the tier's own shell, never
# in a subshell, so that a signal stops what it started.
build_image() {
    local dir=$1 packages=$2 log=$3 mirror work root size kernel initrd
    mirror=${BOOKWORM_MIRROR:-$(bookworm_mirror)}
    if [ -z "$mirror" ]; then
        reason="no bookworm/main mirror in this machine's apt sources (set BOOKWORM_MIRROR)"
        return 1
    fi
    work=$(mktemp -d "$dir.build.XXXXXX") || {
        reason="cannot make a directory beside $dir"
        return 1
    }
    # --one-file-system: should anything still be mounted below, it stays.
    on_exit rm -rf --one-file-system "$work"
    root=$work/root

    # In a mount namespace of its own, so that whatever debootstrap mounts in the
    # new system goes away with it, also when it is killed.
    if ! run_interruptibly unshare --mount --propagation private -- \
        debootstrap --variant=minbase --include="$(paste -sd, <<<"$packages")" \
        bookworm "$root" "$mirror" >>"$log" 2>&1 </dev/null; then
        reason="debootstrap failed (see $log)"
        return 1
    fi
    if ! configure_rootfs "$root" >>"$log" 2>&1; then
        reason="configuring the image failed (see $log)"
        return 1
    fi

    kernel=$(find "$root/boot" -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1)
    initrd=$(find "$root/boot" -maxdepth 1 -name 'initrd.img-*' | sort | tail -n 1)
    if [ -z "$kernel" ] || [ -z "$initrd" ]; then
        reason="the image has no kernel or no initrd in /boot (see $log)"
        return 1
    fi
    if ! cp "$kernel" "$work/vmlinuz" || ! cp "$initrd" "$work/initrd.img"; then
        reason="cannot copy the kernel and initrd out of the image"
        return 1
    fi

    # Room for the package, the journal and the logs of one run.
    size=$(($(du -sm "$root" | cut -f1) + 512))
    if ! run_interruptibly mkfs.ext4 -q -F -L gnmh-vm -d "$root" "$work/rootfs.raw" "${size}M" \
        >>"$log" 2>&1 </dev/null; then
        reason="mkfs.ext4 failed (see $log)"
        return 1
    fi
    rm -rf --one-file-system "$root"
    printf '%s\n' "$packages" >"$work/packages"

    # Another run may have finished the same image meanwhile; either is as good.
    mv -T "$work" "$dir" 2>/dev/null || [ -f "$dir/rootfs.raw" ]
}

# ensure_image DEB LOG: sets `image` to the image's directory, building it when
# missing; older images in the cache go once a new one is complete.
ensure_image() {
    local packages old
    if ! packages=$(image_packages "$1"); then
        reason="cannot read the dependencies of $1"
        return 1
    fi
    image=$(image_dir "$packages")
    [ -f "$image/rootfs.raw" ] && return 0
    echo "vm: building the image in $image (log: $2)" >&2
    build_image "$image" "$packages" "$2" || return 1
    for old in "$(dirname "$image")"/vm-*; do
        case "$old" in
            "$image" | *.build.* | */vm-accel-*) ;;
            *) [ -d "$old" ] && rm -rf --one-file-system "$old" ;;
        esac
    done
    return 0
}
