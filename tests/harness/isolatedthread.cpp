// SPDX-License-Identifier: GPL-2.0-or-later
#include "isolatedthread.h"

#include "mountnamespace.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs a callback on a fresh thread that first enters its own mount namespace, then makes the bind
// mounts and last installs the system call filter. Each setup step returns an empty text or an
// error, and the first error ends the setup, so the callback runs only when everything is in
// place.
QString systemError(const char *what)
{
    return QLatin1String(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// A filter of this thread only (no SECCOMP_FILTER_FLAG_TSYNC): each refused call
// fails with its error, everything else is allowed.
QString refuseSystemCalls(const QList<RefusedSystemCall> &refused)
{
    // The program loads the call number once, then adds a comparison and a return per refused
    // call. A mismatch jumps over that one return to the next comparison. Two refused calls make 1
    // + 2 * 2 + 1 = 6 instructions.
    std::vector<sock_filter> instructions{
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)}};
    for (const RefusedSystemCall &call : refused) {
        instructions.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, std::uint32_t(call.number)});
        instructions.push_back(
            {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | (std::uint32_t(call.error) & 0xffff)});
    }
    instructions.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
    // Points into the vector, so no instruction may be added after this line.
    const sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
    // Without CAP_SYS_ADMIN the kernel takes a filter only from a thread with this flag. It cannot
    // be cleared again, and children inherit it.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return systemError("PR_SET_NO_NEW_PRIVS");
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return systemError("seccomp");
    for (const RefusedSystemCall &call : refused) {
        // The kernel itself refuses these arguments otherwise, with another error.
        if (syscall(call.number, -1L, 0L, 0L, 0L) != -1 || errno != call.error)
            return QStringLiteral("system call %1 is not refused behind the filter")
                .arg(call.number);
    }
    return QString();
}

QString isolate(const ThreadSurroundings &surroundings)
{
    // Only this thread moves: the test process keeps the host's mounts.
    QString failure = enterMountNamespace();
    for (const auto &[source, target] : surroundings.bindMounts) {
        if (failure.isEmpty())
            failure = bindMount(source, target);
    }
    if (!failure.isEmpty())
        return failure;
    return surroundings.refusedSystemCalls.isEmpty()
               ? QString()
               : refuseSystemCalls(surroundings.refusedSystemCalls);
}

} // namespace

QString runOnIsolatedThread(const ThreadSurroundings &surroundings,
                            const std::function<void()> &work)
{
    QString failure;
    std::thread thread([&] {
        failure = isolate(surroundings);
        if (failure.isEmpty())
            work();
    });
    // Both lambda captures are references, so the thread must end before this function returns. An
    // exception that leaves `work` would terminate the process.
    thread.join();
    return failure;
}
