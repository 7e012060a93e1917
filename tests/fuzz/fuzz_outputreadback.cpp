// SPDX-License-Identifier: GPL-2.0-or-later
// nmcli's output on its way to a reply: through the line filter into the output
// file, the first line (or the lines that start with the needle) read back and
// turned into text, and the word the reply looks for. The filter and the
// read-back split lines with the same splitter, fed in pieces of the input's
// chunk length and of the read-back's buffer. Input: a needle length, a chunk
// length, the needle, the output.
#include "linefilter.h"
#include "linesplitter.h"
#include "readback.h"

#include <QByteArray>
#include <QList>
#include <QPair>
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

// Every line of the output as the splitter hands it out: without its line feed,
// and whether it had one.
QList<QPair<QByteArray, bool>> referenceLines(const QByteArray &output)
{
    QList<QByteArray> pieces = output.split('\n');
    const QByteArray last = pieces.takeLast();
    QList<QPair<QByteArray, bool>> lines;
    for (const QByteArray &piece : pieces)
        lines.append({piece, true});
    if (!last.isEmpty())
        lines.append({last, false});
    return lines;
}

QList<QPair<QByteArray, bool>> splitInChunks(const QByteArray &output, size_t chunk)
{
    QList<QPair<QByteArray, bool>> lines;
    const auto take = [&lines](const char *line, size_t size, bool lineFeed) {
        lines.append({QByteArray(line, int(size)), lineFeed});
        return true;
    };
    LineSplitter splitter;
    for (size_t offset = 0; offset < size_t(output.size()); offset += chunk)
        require(splitter.feed(output.constData() + offset,
                              std::min(chunk, size_t(output.size()) - offset), take));
    splitter.finish(take);
    return lines;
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
    require(splitInChunks(outputBytes, chunk) == referenceLines(outputBytes));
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
