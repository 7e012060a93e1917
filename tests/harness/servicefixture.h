// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "fakenmcli.h"
#include "sandboxedservice.h"
#include "syslogsink.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

// Everything a test of the running service needs: its own directory, a private
// bus, the fake nmcli, the syslog socket, the sandboxed service and a QtDBus
// client connection to the bus.
class ServiceFixture
{
public:
    static const QString ServiceName;
    static const QString ObjectPath;
    static const QString Interface;
    // The network menu's object and interface.
    static const QString MenuPath;
    static const QString MenuInterface;

    explicit ServiceFixture(const QString &policyFile = QString(),
                            TestBus::Socket socket = TestBus::Socket::InDirectory);
    ~ServiceFixture();

    // For a service that talks to a real daemon: the bus also includes that daemon's
    // policy file, and the service's PATH is `path` instead of the fake's directory.
    // Both take effect at start().
    void addBusPolicyInclude(const QString &file) { extraBusPolicies_.append(file); }
    void setServicePath(const QString &path) { servicePath_ = path; }
    // The bus daemon's own messages go to this file instead of the test's stderr
    // (at start()).
    void setBusLogFile(const QString &file) { busLogFile_ = file; }
    // The umask the service starts with (at start(); 022 unless set).
    void setServiceUmask(mode_t mask) { serviceUmask_ = mask; }
    // An environment variable of the service, set or replaced (at start()).
    void setServiceVariable(const QString &name, const QString &value)
    {
        serviceVariables_.insert(name, value);
    }

    // Starts the bus and the service and waits until the service owns its name.
    // Returns an empty text on success, else what went wrong.
    QString start(const QStringList &arguments = {});
    // Starts the bus, which starts the service on demand, as the system bus does,
    // the same way and in the same sandbox as start() does; the service does not
    // run yet. Returns an empty text on success, else what went wrong.
    QString startOnDemand();
    // The process the bus started on demand, once it owns the name; 0 before.
    qint64 activatedServicePid();
    // Empties the fake's script and records, the syslog queue and the stderr so far.
    void clearRecords();

    QString directory() const { return directory_.path(); }
    TestBus &bus() { return *bus_; }
    FakeNmcli &nmcli() { return *nmcli_; }
    SyslogSink &syslog() { return *syslog_; }
    SandboxedService &service() { return *service_; }
    QDBusConnection client() const;

    // How the service is started; a test may change it and start one of its own.
    SandboxedService::Setup serviceSetup() const;
    // Waits until `service` owns the name or ends.
    bool waitUntilServing(SandboxedService &service, int milliseconds = 10000);

    QDBusMessage call(const QString &method, const QVariantList &arguments = {},
                      const QString &interface = Interface, int timeoutMs = 60000) const;
    // The same for a method of the network menu.
    QDBusMessage callMenu(const QString &method, const QVariantList &arguments = {},
                          int timeoutMs = 60000) const;
    bool nameHasOwner() const;

    // The service's /tmp files, as seen from the test.
    QString tmpPath(const QString &name) const { return service_->tmpPath(name); }

private:
    // Everything but the service; `activation`: the bus starts it on demand.
    QString startBus(bool activation);
    QString writeActivationFile() const;
    QString activationDirectory() const { return directory() + QStringLiteral("/activation"); }
    void stopActivatedService();

#if defined(SERVICE_UNDER_VALGRIND) || defined(SERVICE_UNDER_SANITIZERS)
    // Ends the service through the bus; returns what the leak check reported if
    // the service did not then exit with 0.
    QByteArray endServiceForLeakCheck();
#endif

    QTemporaryDir directory_;
    QString policyFile_;
    QStringList extraBusPolicies_;
    QString servicePath_;
    QString busLogFile_;
    mode_t serviceUmask_ = 022;
    QMap<QString, QString> serviceVariables_;
    TestBus::Socket socket_;
    std::unique_ptr<TestBus> bus_;
    std::unique_ptr<FakeNmcli> nmcli_;
    std::unique_ptr<SyslogSink> syslog_;
    std::unique_ptr<SandboxedService> service_;
    QString clientName_;
    bool onDemand_ = false;
    qint64 activatedPid_ = 0;
};
