// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A bus service the benchmark starts (the real one or the Qt floor), with the
// private bus as its system bus and `path` as its PATH. It is stopped, by its own
// pid, when this object goes.
class StartedProgram
{
public:
    StartedProgram(QString program, QString busAddress, QString path);
    ~StartedProgram();

    // Starts it and waits until it owns org.greeter.nm; returns the nanoseconds
    // from the start to that moment, or -1.
    long long startAndWaitForName(const QDBusConnection &watcher);
    qint64 pid() const { return process_.processId(); }
    // Stops it and waits until the bus has seen its name go.
    void stop(const QDBusConnection &watcher);

private:
    QString program_;
    QString busAddress_;
    QString path_;
    QProcess process_;
};
