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
    // `policyFile` is included into the configuration when it is not empty; without
    // one, root may own and call the service.
    TestBus(const QString &directory, const QString &policyFile = QString());
    ~TestBus();

    // Policy files the configuration also includes, such as a daemon's own; call
    // before start().
    void addPolicyInclude(const QString &file) { extraPolicyFiles_.append(file); }

    bool start();
    void stop();
    QString address() const { return address_; }
    QString configFile() const;

private:
    QString directory_;
    QString policyFile_;
    QStringList extraPolicyFiles_;
    QString address_;
    QProcess daemon_;
};
