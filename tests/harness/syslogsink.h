// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>
#include <thread>

struct SyslogLine
{
    int facility = -1;
    int severity = -1;
    QString identity; // the tag before the colon, a "[pid]" suffix included
    QString text;
};

// The test's own datagram socket, bound where the sandbox mounts it over /dev/log.
// A reader thread keeps the socket drained, so that a logging service never
// blocks on a full queue.
class SyslogSink
{
public:
    explicit SyslogSink(const QString &socketPath);
    ~SyslogSink();

    bool isOpen() const { return fd_ >= 0; }
    QString socketPath() const { return socketPath_; }
    // Every line received since the last call, in order.
    QList<SyslogLine> take();

private:
    void drain();

    QString socketPath_;
    int fd_ = -1;
    QMutex mutex_;
    QList<SyslogLine> lines_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};
