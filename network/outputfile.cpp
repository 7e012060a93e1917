#include "outputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A planted file kept open by its owner could be rewritten after nmcli ends, and a
// hard link would make us truncate somebody else's file: trust only our own,
// single-named regular file.
bool isOwnSingleLinkRegularFile(int fd)
{
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

UniqueFd openTrusted(const char *path, int flags)
{
    // O_NONBLOCK keeps a named pipe with no peer from blocking the open.
    UniqueFd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.valid() && !isOwnSingleLinkRegularFile(fd.get()))
        fd.reset();
    return fd;
}

} // namespace

UniqueFd openOutputFileForWriting(const char *path)
{
    // No O_TRUNC: nothing is emptied before it has passed the checks.
    UniqueFd fd = openTrusted(path, O_WRONLY | O_CREAT);
    if (fd.valid() && ftruncate(fd.get(), 0) != 0)
        fd.reset();
    return fd;
}

UniqueFd openOutputFileForReading(const char *path)
{
    return openTrusted(path, O_RDONLY);
}

QByteArray readFirstLine(int fd)
{
    QByteArray line;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return line;
        const auto *lineFeed = static_cast<const char *>(std::memchr(buffer, '\n', count));
        if (lineFeed) {
            line.append(buffer, int(lineFeed - buffer + 1));
            return line;
        }
        line.append(buffer, int(count));
    }
}

QList<QByteArray> readLinesStartingWith(int fd, const QByteArray &prefix)
{
    QList<QByteArray> lines;
    QByteArray line;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        const char *data = buffer;
        const char *const end = buffer + count;
        while (data < end) {
            const auto *lineFeed = static_cast<const char *>(std::memchr(data, '\n', end - data));
            const char *const next = lineFeed ? lineFeed + 1 : end;
            line.append(data, int(next - data));
            data = next;
            if (lineFeed) {
                if (line.startsWith(prefix))
                    lines.append(line);
                line.clear();
            }
        }
    }
    if (!line.isEmpty() && line.startsWith(prefix))
        lines.append(line);
    return lines;
}

QString lineText(QByteArray line)
{
    if (line.endsWith("\r\n"))
        line.remove(line.size() - 2, 1);
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    return QString::fromUtf8(line);
}
