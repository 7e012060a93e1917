// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMetaType>

// How the fake nmcli fails a run, for a column of a test's table.
enum class NmcliFailure {
    None,
    ExitCode1,
    ExitCode8,
    ExitCode10,
    KilledBySigterm,
    KilledBySigkill,
    KilledBySigsegv,
    Missing,       // not on PATH
    NotExecutable, // on PATH, without execute permission
};
Q_DECLARE_METATYPE(NmcliFailure)
