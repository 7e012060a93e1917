// SPDX-License-Identifier: GPL-2.0-or-later
#include "readback.h"

#include "nmcli.h"
#include "outputfile.h"

namespace {

UniqueFd openForReadBack(const char *path, int runStatus)
{
    if (runStatus == NmcliOutputFileUnavailable)
        return UniqueFd();
    return openOutputFileForReading(path);
}

} // namespace

std::optional<QString> readBackFirstLine(const char *path, int runStatus)
{
    const UniqueFd file = openForReadBack(path, runStatus);
    if (!file.valid())
        return std::nullopt;
    return lineText(readFirstLine(file.get()));
}

std::optional<QStringList> readBackLinesStartingWith(const char *path, int runStatus,
                                                     const QByteArray &prefix)
{
    const UniqueFd file = openForReadBack(path, runStatus);
    if (!file.valid())
        return std::nullopt;
    QStringList lines;
    for (const QByteArray &line : readLinesStartingWith(file.get(), prefix))
        lines.append(lineText(line));
    return lines;
}
