// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A whole file, or `unreadable` when it cannot be read: by default a marker that
// no file holds, so that a file that is missing never passes for an empty one.
// Records that may not be written yet are read with an empty `unreadable`.
inline QByteArray fileContent(const QString &path,
                              const QByteArray &unreadable = QByteArrayLiteral("<unreadable>"))
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : unreadable;
}
