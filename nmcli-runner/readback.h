// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The first line of an output file as text, right after the nmcli run that was
// to write it. Nothing when that run could not open the file for writing (the
// file then holds nothing of this call, only what an earlier call left) or when
// the file cannot be opened for reading now.
std::optional<QString> readBackFirstLine(const char *path, int runStatus);

// Every line of an output file that starts with `prefix`, in order, each as text,
// right after the nmcli run that was to write it; nothing when readBackFirstLine
// would give nothing.
std::optional<QStringList> readBackLinesStartingWith(const char *path, int runStatus,
                                                     const QByteArray &prefix);
