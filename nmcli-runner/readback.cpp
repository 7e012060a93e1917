// SPDX-License-Identifier: GPL-2.0-or-later
#include "readback.h"

#include "linesplitter.h"
#include "readinpieces.h"

namespace {

// Hands each line from the current position to `take`, with its line feed (a last
// one may have none), until `take` answers false or the file ends.
template<typename Take> void forEachLine(int fd, Take take)
{
    LineSplitter splitter;
    // The splitter strips the line feed; putting it back lets lineText() recognise "\r\n" and
    // keeps an unterminated last line distinguishable.
    const auto withLineFeed = [&take](const char *data, size_t size, bool lineFeed) {
        QByteArray line(data, int(size));
        if (lineFeed)
            line.append('\n');
        return take(line);
    };
    char buffer[4096];
    const bool toTheEnd =
        readInPieces(fd, buffer, sizeof buffer, [&](const char *data, size_t count) {
            return splitter.feed(data, count, withLineFeed);
        });
    // Only a read that reached the end can leave a piece without a line feed; an empty file hands
    // over nothing.
    if (toTheEnd)
        splitter.finish(withLineFeed);
}

} // namespace

std::optional<QString> readBackFirstLine(const UniqueFd &output)
{
    if (!output.valid())
        return std::nullopt;
    // An empty file gives an empty string here, not nullopt.
    return lineText(readFirstLine(output.get()));
}

std::optional<QStringList> readBackLinesStartingWith(const UniqueFd &output,
                                                     const QByteArray &prefix)
{
    if (!output.valid())
        return std::nullopt;
    QStringList lines;
    for (const QByteArray &line : readLinesStartingWith(output.get(), prefix))
        lines.append(lineText(line));
    return lines;
}

QByteArray readFirstLine(int fd)
{
    QByteArray first;
    // Stopping after one line still leaves the descriptor past it, since up to 4096 bytes are read
    // at once.
    forEachLine(fd, [&first](const QByteArray &line) {
        first = line;
        return false;
    });
    return first;
}

QList<QByteArray> readLinesStartingWith(int fd, const QByteArray &prefix)
{
    QList<QByteArray> lines;
    forEachLine(fd, [&](const QByteArray &line) {
        if (line.startsWith(prefix))
            lines.append(line);
        return true;
    });
    return lines;
}

QString lineText(QByteArray line)
{
    // "ab\r\n" has size 4, so index 2 goes and "ab\n" remains; a carriage return without a line
    // feed after it stays.
    if (line.endsWith("\r\n"))
        line.remove(line.size() - 2, 1);
    // The cut takes the line feed along: "a\0b\n" becomes "a".
    const qsizetype nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    return QString::fromUtf8(line);
}
