// SPDX-License-Identifier: GPL-2.0-or-later
// nmcli's output on its way to a reply: through the line filter into the output
// file, the first line (or the lines that start with the needle) read back and
// turned into text, and the word the reply looks for. Input: a needle length, a
// chunk length, the needle, the output.
#include "linefilter.h"
#include "outputfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The filter as the man page words it: every line (a last one without a line feed
// included) that contains the needle, each followed by one line feed, in order.
QByteArray referenceFilter(const QByteArray &output, const QByteArray &needle)
{
    QList<QByteArray> lines = output.split('\n');
    if (output.isEmpty() || output.endsWith('\n'))
        lines.removeLast();
    QByteArray kept;
    for (const QByteArray &line : lines) {
        if (line.contains(needle))
            kept += line + '\n';
    }
    return kept;
}

// The bytes of a first line that its text is made of: a CR before the final LF
// dropped, everything from the first NUL on cut off.
QByteArray referenceTextBytes(QByteArray line)
{
    const bool lineFeed = line.endsWith('\n');
    if (lineFeed)
        line.chop(1);
    if (lineFeed && line.endsWith('\r'))
        line.chop(1);
    if (lineFeed)
        line += '\n';
    const int nul = line.indexOf('\0');
    return nul >= 0 ? line.left(nul) : line;
}

void writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        require(written > 0);
        done += size_t(written);
    }
}

// The output file, in memory, reused from run to run.
int outputFile()
{
    static const int fd = memfd_create("fuzz-output", MFD_CLOEXEC);
    require(fd >= 0);
    require(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t needleLength = std::min<size_t>(data[0] % 16, size - 2);
    const size_t chunk = size_t(data[1]) + 1;
    const QByteArray needle(reinterpret_cast<const char *>(data) + 2, int(needleLength));
    const char *output = reinterpret_cast<const char *>(data) + 2 + needleLength;
    const size_t outputSize = size - 2 - needleLength;

    // Fed in pieces, as reads from a pipe arrive, and written out as it goes.
    const int fd = outputFile();
    LineFilter filter(needle);
    std::string kept;
    QByteArray written;
    for (size_t offset = 0; offset < outputSize; offset += chunk) {
        filter.feed(output + offset, std::min(chunk, outputSize - offset), kept);
        writeAll(fd, kept);
        written += QByteArray(kept.data(), int(kept.size()));
        kept.clear();
    }
    filter.finish(kept);
    writeAll(fd, kept);
    written += QByteArray(kept.data(), int(kept.size()));

    const QByteArray outputBytes(output, int(outputSize));
    require(written == referenceFilter(outputBytes, needle));
    QList<QByteArray> keptLines = written.split('\n');
    require(keptLines.takeLast().isEmpty());
    for (const QByteArray &line : keptLines)
        require(line.contains(needle) && outputBytes.contains(line));

    require(lseek(fd, 0, SEEK_SET) == 0);
    const QByteArray firstLine = readFirstLine(fd);
    const int firstLineFeed = written.indexOf('\n');
    require(firstLine == (firstLineFeed < 0 ? written : written.left(firstLineFeed + 1)));

    // The decoding may replace what is not UTF-8, but never adds or hides ASCII:
    // the reply's word is found exactly when its bytes are there.
    const QByteArray textBytes = referenceTextBytes(firstLine);
    const QString text = lineText(firstLine);
    require(text == QString::fromUtf8(textBytes));
    for (const char *word : {"yes", "successfully"})
        require(text.contains(QLatin1String(word)) == textBytes.contains(word));

    // The file always ends in a line feed, so every piece of the split but the
    // last is a whole kept line.
    require(lseek(fd, 0, SEEK_SET) == 0);
    QList<QByteArray> startingLines;
    for (const QByteArray &line : keptLines) {
        if (line.startsWith(needle))
            startingLines.append(line + '\n');
    }
    require(readLinesStartingWith(fd, needle) == startingLines);
    return 0;
}
