// SPDX-License-Identifier: GPL-2.0-or-later
/* The benchmark's nmcli: a static program without a C library, so that starting it
 * costs the kernel's exec and nothing of a libc start-up, which on these machines
 * would cost more than the service's own work. It prints what the real one prints
 * for the two commands whose output the service reads back, and nothing for the
 * others; it always exits with 0. */

#define SYSCALL_WRITE_X86_64 1
#define SYSCALL_EXIT_GROUP_X86_64 231
#define SYSCALL_WRITE_AARCH64 64
#define SYSCALL_EXIT_GROUP_AARCH64 94

#if defined(__x86_64__)
// Passes the number in rax and the arguments in rdi, rsi and rdx; the result comes back in rax,
// negative on an error.
static long syscall3(long number, long a, long b, long c)
{
    long result;
    // The syscall instruction itself overwrites rcx and r11, so both are listed as clobbered. The
    // memory clobber makes the compiler finish pending stores before the kernel reads a buffer.
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}
#define SYSCALL_WRITE SYSCALL_WRITE_X86_64
#define SYSCALL_EXIT_GROUP SYSCALL_EXIT_GROUP_X86_64
// At entry the stack pointer addresses argc, so it is copied to rdi, the first argument, before
// the alignment changes it. The call needs a stack aligned to 16 bytes; hlt is not reached, as
// fastNmcliMain does not return.
__asm__(".text\n.global _start\n_start:\n"
        "  xor %rbp, %rbp\n  mov %rsp, %rdi\n  and $-16, %rsp\n  call fastNmcliMain\n  hlt\n");
#elif defined(__aarch64__)
static long syscall3(long number, long a, long b, long c)
{
    // The register variables pin each value to the register the kernel expects. x0 is both first
    // argument and result, hence the read-write constraint.
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}
#define SYSCALL_WRITE SYSCALL_WRITE_AARCH64
#define SYSCALL_EXIT_GROUP SYSCALL_EXIT_GROUP_AARCH64
// The stack pointer is already aligned at entry here, so it is handed over as it is.
__asm__(".text\n.global _start\n_start:\n  mov x0, sp\n  bl fastNmcliMain\n");
#else
#error "fast-nmcli knows the system calls of x86_64 and aarch64 only"
#endif

static const char ConnectSucceeded[] =
    "Device 'wlan0' successfully activated with 'a3c2f0de-5b1e-4e0f-9a44-2f1d8c7b6e01'.\n";

/* `nmcli connection show NAME` on a pipe: one "field: value" line per setting. */
static const char ConnectionListing[] =
    "connection.id:                          bench-profile\n"
    "connection.uuid:                        a3c2f0de-5b1e-4e0f-9a44-2f1d8c7b6e01\n"
    "connection.stable-id:                   --\n"
    "connection.type:                        802-11-wireless\n"
    "connection.interface-name:              wlan0\n"
    "connection.autoconnect:                 yes\n"
    "connection.autoconnect-priority:        0\n"
    "connection.autoconnect-retries:         -1 (default)\n"
    "connection.multi-connect:               0 (default)\n"
    "connection.auth-retries:                -1\n"
    "connection.timestamp:                   1766000000\n"
    "connection.read-only:                   no\n"
    "connection.permissions:                 --\n"
    "connection.zone:                        --\n"
    "connection.master:                      --\n"
    "connection.slave-type:                  --\n"
    "connection.autoconnect-slaves:          -1 (default)\n"
    "connection.secondaries:                 --\n"
    "connection.gateway-ping-timeout:        0\n"
    "connection.metered:                     unknown\n"
    "connection.lldp:                        default\n"
    "connection.mdns:                        -1 (default)\n"
    "connection.llmnr:                       -1 (default)\n"
    "connection.wait-device-timeout:         -1\n"
    "802-11-wireless.ssid:                   bench-network\n"
    "802-11-wireless.mode:                   infrastructure\n"
    "802-11-wireless.band:                   --\n"
    "802-11-wireless.channel:                0\n"
    "802-11-wireless.bssid:                  --\n"
    "802-11-wireless.mac-address:            --\n"
    "802-11-wireless.mtu:                    auto\n"
    "802-11-wireless.hidden:                 no\n"
    "802-11-wireless.powersave:              0 (default)\n"
    "802-11-wireless-security.key-mgmt:      wpa-psk\n"
    "802-11-wireless-security.psk:           <hidden>\n"
    "ipv4.method:                            auto\n"
    "ipv4.dns:                               --\n"
    "ipv4.never-default:                     no\n"
    "ipv6.method:                            auto\n"
    "ipv6.addr-gen-mode:                     stable-privacy\n";

// Stops at the first difference or at the end of a. Comparing the last characters makes a mere
// prefix unequal: "show" against "shown" ends with the terminator against 'n'.
static int equal(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The kernel may accept only part of the data, so the loop continues from where it stopped. An
// error or a zero result ends it quietly, leaving the output short.
static void writeAll(const char *data, long size)
{
    while (size > 0) {
        const long written = syscall3(SYSCALL_WRITE, 1, (long)data, size);
        if (written <= 0)
            return;
        data += written;
        size -= written;
    }
}

// Only the assembly above refers to this function, which the compiler cannot see; the used
// attribute keeps it from being dropped.
__attribute__((noreturn, used)) void fastNmcliMain(long *stack)
{
    const long argc = stack[0];
    // The argument pointers follow directly after the count on the initial stack.
    char **argv = (char **)(stack + 1);
    // The count is tested first, so argv[3] is read only when it exists; further arguments are
    // ignored.
    if (argc >= 4 && equal(argv[1], "device") && equal(argv[2], "wifi") &&
        equal(argv[3], "connect"))
        writeAll(ConnectSucceeded, sizeof ConnectSucceeded - 1);
    else if (argc >= 3 && equal(argv[1], "connection") && equal(argv[2], "show"))
        writeAll(ConnectionListing, sizeof ConnectionListing - 1);
    // The loop gives the compiler a function that visibly never returns, as the attribute
    // promises.
    for (;;)
        syscall3(SYSCALL_EXIT_GROUP, 0, 0, 0);
}
