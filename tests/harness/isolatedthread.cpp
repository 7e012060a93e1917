// SPDX-License-Identifier: GPL-2.0-or-later
#include "isolatedthread.h"

#include "mountnamespace.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QLatin1String(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// A filter of this thread only (no SECCOMP_FILTER_FLAG_TSYNC): openat2 fails with
// ENOSYS, everything else is allowed.
QString refuseOpenat2()
{
    sock_filter instructions[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_openat2},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | ENOSYS},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
    };
    const sock_fprog program{sizeof instructions / sizeof instructions[0], instructions};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return systemError("PR_SET_NO_NEW_PRIVS");
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return systemError("seccomp");
    open_how how{};
    how.flags = O_PATH;
    const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) {
        close(int(fd));
        return QStringLiteral("openat2 still works behind the filter");
    }
    return errno == ENOSYS ? QString() : systemError("openat2 behind the filter");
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
    return surroundings.withoutOpenat2 ? refuseOpenat2() : QString();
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
    thread.join();
    return failure;
}
