// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// A system call that fails with `error` without reaching the kernel: ENOSYS as on
// a kernel that predates it, EPERM as behind a container runtime's filter that
// does not know it. Only calls that fail harmlessly on arguments of -1 and 0
// (openat2, close_range) may be listed: that is how the filter is checked.
struct RefusedSystemCall
{
    long number;
    int error;
};

// What one thread of the test process may see that the rest of the process and
// the machine must not: a mount namespace and a working directory of its own,
// with each source bind-mounted over its target, and system calls refused.
// Children the thread starts see the same.
struct ThreadSurroundings
{
    QList<QPair<QString, QString>> bindMounts; // source, target
    QList<RefusedSystemCall> refusedSystemCalls;
};

// Runs `work` on such a thread and waits for it to end; the namespace and the
// system call filter end with it. Returns what could not be set up, or nothing
// when `work` ran.
QString runOnIsolatedThread(const ThreadSurroundings &surroundings,
                            const std::function<void()> &work);
