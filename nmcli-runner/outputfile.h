// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "uniquefd.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The output files sit at fixed paths in world-writable /tmp, where any local user
// may have planted something first. Both opens look the name up in its directory
// without following a link or crossing into anything mounted there, never wait,
// and hand out only a regular file that belongs to this process's user and has no
// other name; anything else counts as a file that cannot be opened.
UniqueFd openOutputFileForWriting(const char *path);
UniqueFd openOutputFileForReading(const char *path);

// The bytes from the current position up to and including the first line feed,
// or to the end of the file; no length limit.
QByteArray readFirstLine(int fd);

// Every line from the current position to the end of the file that starts with
// `prefix`, in order, each with its line feed (a last one may have none); no
// length limit.
QList<QByteArray> readLinesStartingWith(int fd, const QByteArray &prefix);

// A line as text: a carriage return before the final line feed is dropped, the
// text ends before the first NUL byte, the rest is decoded as UTF-8.
QString lineText(QByteArray line);
