#include "testbus.h"

#include <QFile>
#include <QUuid>

namespace {

// The stock system bus's default context, in short.
const char ConfigurationTemplate[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>@LISTEN@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
@POLICY@
</busconfig>
)";

const char RootPolicy[] = R"(  <policy user="root">
    <allow own="org.greeter.nm"/>
    <allow send_destination="org.greeter.nm"/>
  </policy>)";

} // namespace

TestBus::TestBus(const QString &directory, const QString &policyFile, Socket socket)
    : directory_(directory), policyFile_(policyFile), socket_(socket)
{
}

TestBus::~TestBus()
{
    stop();
}

QString TestBus::configFile() const
{
    return directory_ + QStringLiteral("/bus.conf");
}

bool TestBus::start()
{
    const QString listen =
        socket_ == Socket::Abstract
            ? QString(QStringLiteral("unix:abstract=greeter-nm-test-") +
                      QUuid::createUuid().toString(QUuid::Id128))
            : QString(QStringLiteral("unix:path=") + directory_ + QStringLiteral("/bus"));
    QString configuration = QString::fromUtf8(ConfigurationTemplate);
    configuration.replace(QStringLiteral("@LISTEN@"), listen);
    QString policy = policyFile_.isEmpty()
                         ? QString::fromUtf8(RootPolicy)
                         : QStringLiteral("  <include>%1</include>").arg(policyFile_);
    for (const QString &file : extraPolicyFiles_)
        policy += QStringLiteral("\n  <include>%1</include>").arg(file);
    configuration.replace(QStringLiteral("@POLICY@"), policy);
    QFile file(configFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0)
        return false;
    file.close();

    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + configFile(),
                          QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start();
    if (!daemon_.waitForStarted(10000))
        return false;
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(10000))
            return false;
    }
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    return !address_.isEmpty();
}

void TestBus::stop()
{
    if (daemon_.state() == QProcess::NotRunning)
        return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}
