// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "uniquefd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The first line of the output file a run wrote, as text, read through the run's
// own descriptor (NmcliResult::output). Nothing when the run has none: it could not
// open the file, so that the file holds nothing of this call, only what an earlier
// call left, or could not write all of it.
std::optional<QString> readBackFirstLine(const UniqueFd &output);

// Every line of the output file a run wrote that starts with `prefix`, in order,
// each as text; nothing when readBackFirstLine would give nothing.
std::optional<QStringList> readBackLinesStartingWith(const UniqueFd &output,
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
