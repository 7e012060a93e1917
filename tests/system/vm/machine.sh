# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Starting and stopping the test machine: qemu without any network interface,
# booting the image's kernel and initrd, the image opened with snapshot=on, and
# the run's share as a 9p file system. Everything started here is stopped by its
# process group, also when the tier is interrupted.

vm_pid=

# vm_start ACCEL IMAGE SHARE CONSOLE LOG: boots the machine in the background,
# its serial console into CONSOLE and qemu's own messages into LOG.
vm_start() {
    local accel=$1 image=$2 share=$3 console=$4 log=$5 cpu=max
    [ "$accel" = kvm ] && cpu=host
    : >"$console"
    # As in run_interruptibly: setsid makes qemu a group leader without forking.
    setsid qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -smp 2 -m 1536 \
        -nodefaults -display none -nic none -no-reboot \
        -serial "file:$console" \
        -drive "file=$image/rootfs.raw,format=raw,if=virtio,snapshot=on" \
        -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 panic=-1" \
        -virtfs "local,path=$share,mount_tag=gnmh-share,security_model=none,id=gnmh-share" \
        >>"$log" 2>&1 </dev/null &
    vm_pid=$!
    on_exit vm_stop
}

# vm_stop: stops qemu if it still runs and sets `vm_status` to how it ended.
vm_stop() {
    [ -n "$vm_pid" ] || return 0
    group_is_running "$vm_pid" && stop_group "$vm_pid"
    vm_status=0
    wait "$vm_pid" 2>/dev/null || vm_status=$?
    vm_pid=
}

vm_running() {
    [ -n "$vm_pid" ] && kill -0 "$vm_pid" 2>/dev/null
}

# vm_wait_for_console TEXT SECONDS: true once the console shows TEXT.
vm_wait_for_console() {
    local console=$1 text=$2 deadline=$(($(date +%s) + $3))
    while [ "$(date +%s)" -lt "$deadline" ] && vm_running; do
        grep -qF "$text" "$console" 2>/dev/null && return 0
        sleep 1
    done
    return 1
}

# vm_boot IMAGE SHARE OUT: starts the machine under KVM where that boots this
# kernel, else under TCG, and sets `accel` to which. Some hosts' /dev/kvm
# belongs to a paravirtual hypervisor that runs only kernels built for it:
# there, Debian's kernel never prints its first line. What this host does with
# this kernel is remembered in the cache.
vm_boot() {
    local image=$1 share=$2 out=$3 verdict
    verdict=$(system_cache_dir)/vm-accel-$( (uname -srvm && qemu-system-x86_64 --version &&
        cksum <"$image/vmlinuz") | sha256sum | cut -c1-16)
    if [ -n "${GNMH_VM_ACCEL:-}" ]; then
        accel=$GNMH_VM_ACCEL
    elif [ -f "$verdict" ]; then
        accel=$(cat "$verdict")
    elif [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        vm_start kvm "$image" "$share" "$out/console-kvm.log" "$out/qemu.log"
        if vm_wait_for_console "$out/console-kvm.log" 'Linux version' 20; then
            echo kvm >"$verdict"
            accel=kvm
            mv "$out/console-kvm.log" "$out/console.log"
            return 0
        fi
        echo "vm: under KVM this kernel printed nothing in 20 s; using TCG" >&2
        vm_stop
        echo tcg >"$verdict"
        accel=tcg
    else
        accel=tcg
    fi
    vm_start "$accel" "$image" "$share" "$out/console.log" "$out/qemu.log"
}
