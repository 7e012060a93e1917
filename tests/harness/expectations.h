// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "fakenmcli.h"
#include "readfile.h"
#include "syslogsink.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <cstring>

// The two output files, by their names in the service's /tmp.
inline const QString ConnectFile = QStringLiteral("zorvo-nm-btoutput-lightdm");
inline const QString AutoconnectFile = QStringLiteral("zorvo-nm-auto-lightdm");

// The argv that a list of texts must become: each text its own UTF-8 argument.
inline QList<QByteArray> utf8Arguments(const QStringList &texts)
{
    QList<QByteArray> arguments;
    for (const QString &text : texts)
        arguments.append(text.toUtf8());
    return arguments;
}

// The descriptors of a recorded run, one "fd -> target" per line, for messages.
inline QString describeDescriptors(const NmcliRun &run)
{
    QString text;
    for (auto fd = run.descriptors.cbegin(); fd != run.descriptors.cend(); ++fd)
        text += QStringLiteral("%1 -> %2\n").arg(fd.key()).arg(fd.value());
    return text;
}

// Signal numbers with their names ("2 INT, 3 QUIT"), for messages.
inline QString describeSignals(const QList<int> &numbers)
{
    QStringList described;
    for (int number : numbers) {
        const char *name = sigabbrev_np(number);
        described.append(QStringLiteral("%1 %2").arg(number).arg(
            QString::fromLatin1(name ? name : "(no name)")));
    }
    return described.join(QStringLiteral(", "));
}

// What descriptor `fd` of process `pid` points at.
inline QString descriptorTarget(qint64 pid, int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
}

// Syslog lines as "facility/severity identity: text", so that a whole list is
// compared at once; the service logs as facility user (1) under its own name.
inline QStringList describeSyslog(const QList<SyslogLine> &lines)
{
    QStringList described;
    for (const SyslogLine &line : lines)
        described.append(QStringLiteral("%1/%2 %3: %4")
                             .arg(line.facility)
                             .arg(line.severity)
                             .arg(line.identity, line.text));
    return described;
}

inline QString errorLine(const QString &text)
{
    return QStringLiteral("1/3 greeter-nm-helper: ") + text;
}

inline QString debugLine(const QString &text)
{
    return QStringLiteral("1/7 greeter-nm-helper: ") + text;
}

inline QString failureLine(const QString &subcommand, const QString &method)
{
    return errorLine(
        QStringLiteral("execute 'nmcli %1' in function '%2' failed").arg(subcommand, method));
}
