// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "nmcli.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

// One nmcli run whose standard output and standard error come back through pipes,
// never through a file, for answers made of what nmcli said. Always in English,
// since its messages are read.
struct CapturedRun
{
    // Exited, KilledBySignal, EndUnknown or NotStarted.
    NmcliOutcome outcome = NmcliOutcome::NotStarted;
    std::optional<int> exitCode;
    // Each stream's first CapturedBytes bytes; the rest is read and dropped, so that
    // nmcli never blocks on a full pipe.
    QByteArray out;
    QByteArray err;

    bool succeeded() const { return outcome == NmcliOutcome::Exited && exitCode == 0; }
};

inline constexpr int CapturedBytes = 16 * 1024;

// Runs nmcli once with each argument as one argument of its own, as runNmcli()
// does, and waits for it without a time limit. Safe on any thread.
CapturedRun runNmcliCaptured(const QStringList &arguments);
