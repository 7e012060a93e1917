// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"
#include "nmcli.h"
#include "operations.h"
#include "readback.h"

#include <QDebug>
#include <syslog.h>

namespace {

const char ConnectOutputFile[] = "/tmp/zorvo-nm-btoutput-lightdm";
const char CannotOpenConnectOutputFile[] = "Can't open the file /tmp/zorvo-nm-btoutput-lightdm !";

// The password's place in connectArguments, masked in the debug line.
const int ConnectPasswordArgument = 5;

QStringList connectArguments(const QString &connName, const QString &password)
{
    return {QStringLiteral("device"),   QStringLiteral("wifi"),
            QStringLiteral("connect"),  connName,
            QStringLiteral("password"), password};
}

} // namespace

bool joinWifi(const QString &connName, const QString &password)
{
    NmcliOptions options;
    options.forceEnglish = true;
    options.outputFile = QLatin1String(ConnectOutputFile);
    options.echoCommand = true;
    options.secretArgument = ConnectPasswordArgument;
    const int status = runNmcli(connectArguments(connName, password), options);
    if (status != 0)
        logOperationFailure("device wifi connect", "execConnWifiPWD");

    // The reply comes from what nmcli printed, whatever its exit status.
    const std::optional<QString> firstLine = readBackFirstLine(ConnectOutputFile, status);
    if (!firstLine) {
        syslog(LOG_DEBUG, "%s", CannotOpenConnectOutputFile);
        qDebug() << CannotOpenConnectOutputFile << Qt::endl;
        return false;
    }
    return firstLine->contains(QLatin1String("successfully"));
}

void joinHiddenWifi(const QString &connName, const QString &password)
{
    NmcliOptions options;
    options.outputFile = QLatin1String(ConnectOutputFile);
    const int status = runNmcli(connectArguments(connName, password)
                                    << QStringLiteral("hidden") << QStringLiteral("yes"),
                                options);
    if (status != 0)
        logOperationFailure("device wifi connect", "execConnWifiHiden");
}

bool GreeterHelp::execConnWifiPWD(QString connName, QString password)
{
    return relayToMainThread([=] { return joinWifi(connName, password); });
}

void GreeterHelp::execConnWifiHiden(QString connName, QString password)
{
    relayToMainThread([=] { joinHiddenWifi(connName, password); });
}
