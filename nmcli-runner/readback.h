// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "nmcli.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The first line of an output file as text, right after the run that was to
// write it. Nothing when that run could not open the file for writing (the file
// then holds nothing of this call, only what an earlier call left) or when the
// file cannot be opened for reading now.
std::optional<QString> readBackFirstLine(const OutputFile &file, const NmcliResult &run);

// Every line of an output file that starts with `prefix`, in order, each as text,
// right after the run that was to write it; nothing when readBackFirstLine would
// give nothing.
std::optional<QStringList> readBackLinesStartingWith(const OutputFile &file, const NmcliResult &run,
                                                     const QByteArray &prefix);

// The bytes from the current position of an open file up to and including the
// first line feed, or to the end of the file; no length limit.
QByteArray readFirstLine(int fd);

// Every line from the current position to the end of the file that starts with
// `prefix`, in order, each with its line feed (a last one may have none); no
// length limit.
QList<QByteArray> readLinesStartingWith(int fd, const QByteArray &prefix);

// A line as text: a carriage return before the final line feed is dropped, the
// text ends before the first NUL byte, the rest is decoded as UTF-8.
QString lineText(QByteArray line);
