// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// What one thread of the test process may see that the rest of the process and
// the machine must not: a mount namespace and a working directory of its own,
// with each source bind-mounted over its target, and an openat2 that fails with
// ENOSYS, as on kernels before Linux 5.6, when `withoutOpenat2` is set. Children
// the thread starts see the same.
struct ThreadSurroundings
{
    QList<QPair<QString, QString>> bindMounts; // source, target
    bool withoutOpenat2 = false;
};

// Runs `work` on such a thread and waits for it to end; the namespace and the
// system call filter end with it. Returns what could not be set up, or nothing
// when `work` ran.
QString runOnIsolatedThread(const ThreadSurroundings &surroundings,
                            const std::function<void()> &work);
