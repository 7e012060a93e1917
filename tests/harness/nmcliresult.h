// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "nmcli.h"

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

// Lets tests use nmcli outcomes as table data and compare and print whole results. The metatype
// declaration allows an NmcliOutcome in a QVariant, operator== decides a comparison and toString()
// supplies the text when it fails.
Q_DECLARE_METATYPE(NmcliOutcome)

// A run's result in a failure message, as "Exited 3".
inline char *toString(const NmcliResult &result)
{
    QByteArray text;
    switch (result.outcome) {
    case NmcliOutcome::Exited:
        text = "Exited";
        break;
    case NmcliOutcome::OutputNotWritten:
        text = "OutputNotWritten";
        break;
    case NmcliOutcome::KilledBySignal:
        text = "KilledBySignal";
        break;
    case NmcliOutcome::EndUnknown:
        text = "EndUnknown";
        break;
    case NmcliOutcome::OutputFileUnavailable:
        text = "OutputFileUnavailable";
        break;
    case NmcliOutcome::NotStarted:
        text = "NotStarted";
        break;
    }
    // Tests whether a code is present, not its value, so exit code 0 still prints as "Exited 0".
    if (result.exitCode)
        text += ' ' + QByteArray::number(*result.exitCode);
    // The caller takes ownership and frees the text with delete[], which is why it must come from
    // qstrdup().
    return qstrdup(text.constData());
}

// How the run ended; the output descriptor is checked by reading through it.
inline bool operator==(const NmcliResult &result, const NmcliResult &other)
{
    return result.outcome == other.outcome && result.exitCode == other.exitCode;
}

inline NmcliResult exitedWith(int code)
{
    return {NmcliOutcome::Exited, code, {}};
}

inline const NmcliResult OutputFileUnavailable{
    NmcliOutcome::OutputFileUnavailable, std::nullopt, {}};
