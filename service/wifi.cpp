// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"
#include "nmcli.h"
#include "operations.h"
#include "readback.h"

namespace {

const OutputFile ConnectOutputFile{QStringLiteral("/tmp/zorvo-nm-btoutput-lightdm")};

struct ConnectArguments
{
    QStringList arguments;
    // Where the password stands, masked in the debug line.
    int passwordArgument;
};

ConnectArguments connectArguments(const QString &connName, const QString &password)
{
    ConnectArguments connect{{QStringLiteral("device"), QStringLiteral("wifi"),
                              QStringLiteral("connect"), connName, QStringLiteral("password")},
                             0};
    connect.passwordArgument = connect.arguments.size();
    connect.arguments.append(password);
    return connect;
}

} // namespace

bool joinWifi(const QString &connName, const QString &password)
{
    const ConnectArguments connect = connectArguments(connName, password);
    NmcliOptions options;
    options.forceEnglish = true;
    options.outputFile = ConnectOutputFile;
    logCommand(connect.arguments, connect.passwordArgument);
    const NmcliResult result = runNmcli(connect.arguments, options);
    if (!result.succeeded())
        logRunFailure(JoinWifiFailed);

    // The reply comes from what nmcli printed, whatever its exit status.
    const std::optional<QString> firstLine = readBackFirstLine(ConnectOutputFile, result);
    if (!firstLine) {
        logCannotOpen(ConnectOutputFile);
        return false;
    }
    return firstLine->contains(QLatin1String("successfully"));
}

void joinHiddenWifi(const QString &connName, const QString &password)
{
    NmcliOptions options;
    options.outputFile = ConnectOutputFile;
    const NmcliResult result = runNmcli(connectArguments(connName, password).arguments
                                            << QStringLiteral("hidden") << QStringLiteral("yes"),
                                        options);
    if (!result.succeeded())
        logRunFailure(JoinHiddenWifiFailed);
}
