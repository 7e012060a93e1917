// SPDX-License-Identifier: GPL-2.0-or-later
#include "syslogsink.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// "<PRI>Mmm dd hh:mm:ss tag: text", as the C library sends it to /dev/log.
SyslogLine parse(const QByteArray &datagram)
{
    // The tag ends at the first colon, so later colons stay in the text. The dot option lets a
    // message with line feeds match as a whole.
    static const QRegularExpression format(
        QStringLiteral("^<(\\d+)>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d ([^:]*): (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    SyslogLine line;
    const QRegularExpressionMatch match = format.match(QString::fromUtf8(datagram));
    // A datagram of another form is kept whole as text, with facility and severity left at -1, so
    // that a test still sees it.
    if (!match.hasMatch()) {
        line.text = QString::fromUtf8(datagram);
        return line;
    }
    const int priority = match.captured(1).toInt();
    // The low three bits are the severity and the rest the facility: 30 gives 30 >> 3 = 3 and 30 &
    // 7 = 6.
    line.facility = priority >> 3;
    line.severity = priority & 7;
    line.identity = match.captured(2);
    line.text = match.captured(3);
    return line;
}

} // namespace

SyslogSink::SyslogSink(const QString &socketPath) : socketPath_(socketPath)
{
    // Non-blocking, because drain() reads until recv() fails on the empty queue.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // A path as long as sun_path is refused too, since the terminating NUL needs a byte.
    if (fd_ < 0 || size_t(path.size()) >= sizeof address.sun_path) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    qstrcpy(address.sun_path, path.constData());
    ::unlink(path.constData());
    // bind() fails on a path that exists, hence the unlink before it.
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::chmod(path.constData(), 0666);
    reader_ = std::thread([this] {
        while (!stopping_) {
            pollfd readable{fd_, POLLIN, 0};
            // The timeout lets the loop look at stopping_ about every 50 ms, even when nothing
            // arrives.
            if (::poll(&readable, 1, 50) > 0)
                drain();
        }
    });
}

SyslogSink::~SyslogSink()
{
    // The reader must have ended before the socket is closed, because it polls and reads that
    // descriptor.
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void SyslogSink::drain()
{
    // Held across recv() and append(), so that the reader thread and take() cannot store datagrams
    // out of order.
    QMutexLocker lock(&mutex_);
    char buffer[65536];
    for (;;) {
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return;
        lines_.append(parse(QByteArray(buffer, int(size))));
    }
}

QList<SyslogLine> SyslogSink::take()
{
    // Whatever the service logged before its reply is already queued on the socket.
    drain();
    // Locked only after drain() has released the mutex, which is not recursive.
    QMutexLocker lock(&mutex_);
    QList<SyslogLine> taken;
    taken.swap(lines_);
    return taken;
}
