// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDir>
#include <QString>

#ifndef TEST_WORK_ROOT
#error "TEST_WORK_ROOT must name a directory for the tests' own files"
#endif

// A QTemporaryDir template under the tests' own work directory, which it creates
// first. Short, because the bus and syslog sockets in it must fit into sun_path.
inline QString workDirectoryTemplate()
{
    QDir().mkpath(QStringLiteral(TEST_WORK_ROOT));
    return QStringLiteral(TEST_WORK_ROOT "/XXXXXX");
}
