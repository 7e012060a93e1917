// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private dbus-daemon with a system-bus-like policy: everything is denied by
// default, and only the accounts the configuration names may own or call
// org.greeter.nm.
class TestBus
{
public:
    // Where the bus listens: a socket in the test's directory, or an abstract
    // socket that clients running under other accounts reach whatever the
    // permissions of the directories above the test's.
    enum class Socket { InDirectory, Abstract };

    // `policyFile` is included into the configuration when it is not empty; without
    // one, root may own and call the service and the reference (referenceservice.h).
    TestBus(const QString &directory, const QString &policyFile = QString(),
            Socket socket = Socket::InDirectory);
    ~TestBus();

    // Policy files the configuration also includes, such as a daemon's own; call
    // before start().
    void addPolicyInclude(const QString &file) { extraPolicyFiles_.append(file); }

    // The daemon's own messages go to `file` instead of the test's stderr, for a
    // test that makes it refuse thousands of calls; call before start().
    void logToFile(const QString &file) { logFile_ = file; }

    bool start();
    void stop();
    QString address() const { return address_; }
    QString configFile() const;

private:
    QString directory_;
    QString policyFile_;
    QStringList extraPolicyFiles_;
    QString logFile_;
    Socket socket_;
    QString address_;
    QProcess daemon_;
};
