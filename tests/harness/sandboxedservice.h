// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// The real service binary, started as root inside its own mount namespace with a
// private /tmp and the test's socket at /dev/log. Its stdout and stderr go to
// files in the test's directory, so that it never blocks on an unread pipe. It
// starts as a careless parent leaves its children: with a descriptor open without
// close-on-exec, SIGINT and SIGQUIT ignored and SIGUSR1 blocked (sandbox.cpp).
class SandboxedService
{
public:
    struct Setup
    {
        QString directory;  // the test's own, for the output files
        QString busAddress; // becomes DBUS_SYSTEM_BUS_ADDRESS
        QString path;       // the service's PATH
        QString syslogSocket;
        QMap<QString, QString> environment; // added to a small fixed environment
        QStringList arguments;
        mode_t umask = 022; // systemd's default for a service
        // What a parent more careless still leaves: these signals ignored or
        // blocked too, these of 0 to 2 closed.
        QList<int> ignoredSignals;
        QList<int> blockedSignals;
        QList<int> closedDescriptors;
        // Started instead of the service (never under memcheck) when set.
        QString program;
    };

    explicit SandboxedService(Setup setup);
    ~SandboxedService();

    bool start();
    // What start() runs, and in which environment; the bus runs the same when it
    // starts the service on demand.
    QStringList command() const;
    QProcessEnvironment environment() const;
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    // A path inside the service's private /tmp, as seen from the test.
    QString tmpPath(const QString &name) const;
    // What the service wrote to stderr since the last call.
    QByteArray takeStderr();
    QByteArray allStderr() const;
    // Waits for the service to end; returns false if it did not end in time.
    bool waitForExit(int milliseconds);
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }
    void stop();

    // Under memcheck (SERVICE_UNDER_VALGRIND): its report on this service.
    QByteArray memcheckLog() const;

    // What a Qt program that only starts writes to stderr when started as `setup`
    // says, in a directory of its own below setup.directory: Qt's own notices,
    // which the service's stderr holds too without having written them.
    static QByteArray qtStartStderr(Setup setup);

private:
    QString stderrPath() const;
    QStringList serviceCommand() const;
    QString memcheckLogPath() const;

    Setup setup_;
    QProcess process_;
    qint64 stderrOffset_ = 0;
};
