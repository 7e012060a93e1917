// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>

// Ends a process the harness started: SIGTERM, and SIGKILL for one that is still
// there after `patience` milliseconds.
inline void terminateProcess(QProcess &process, int patience = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(patience)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
