// SPDX-License-Identifier: GPL-2.0-or-later
#include "testbus.h"

#include "terminateprocess.h"

#include <QFile>
#include <QUuid>

namespace {

// Also for the reference the tests compare the service with (referenceservice.h).
const char RootPolicy[] = R"(  <policy user="root">
    <allow own="org.greeter.nm"/>
    <allow send_destination="org.greeter.nm"/>
    <allow own="org.greeter.Reference"/>
    <allow send_destination="org.greeter.Reference"/>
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
    // Abstract names are not tied to a directory, so a random id keeps buses that run side by side
    // apart.
    const QString listen =
        socket_ == Socket::Abstract
            ? QString(QStringLiteral("unix:abstract=greeter-nm-test-") +
                      QUuid::createUuid().toString(QUuid::Id128))
            : QString(QStringLiteral("unix:path=") + directory_ + QStringLiteral("/bus"));
    QFile configurationTemplate(QStringLiteral(SYSTEM_LIKE_BUS_TEMPLATE));
    if (!configurationTemplate.open(QIODevice::ReadOnly))
        return false;
    QString configuration = QString::fromUtf8(configurationTemplate.readAll());
    configuration.replace(QStringLiteral("@LISTEN@"), listen);
    QString policy = policyFile_.isEmpty()
                         ? QString::fromUtf8(RootPolicy)
                         : QStringLiteral("  <include>%1</include>").arg(policyFile_);
    // Later rules override earlier ones in a bus policy, so these files can change what the first
    // one decided.
    for (const QString &file : extraPolicyFiles_)
        policy += QStringLiteral("\n  <include>%1</include>").arg(file);
    configuration.replace(QStringLiteral("@POLICY@"), policy);
    QFile file(configFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0)
        return false;
    // Flushes the buffered text, which the daemon must find complete when it starts.
    file.close();

    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays the process that daemon_ holds, so stop() reaches it. The
    // address goes to descriptor 1, read below.
    daemon_.setArguments({QStringLiteral("--config-file=") + configFile(),
                          QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // In both cases stdout stays with this program, which needs it for the address.
    if (logFile_.isEmpty())
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        daemon_.setStandardErrorFile(logFile_);
    daemon_.start();
    if (!daemon_.waitForStarted(10000))
        return false;
    // Output may arrive in pieces, so this waits for a whole line. It gives up when the daemon
    // ends or stays silent for ten seconds.
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(10000))
            return false;
    }
    // Clients use the address as the daemon prints it, not the `listen` text.
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    return !address_.isEmpty();
}

void TestBus::stop()
{
    terminateProcess(daemon_);
}
