// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"
#include "nmcli.h"
#include "operations.h"
#include "readback.h"

namespace {

// Both join functions name this one path. Works run one after another on the main thread, and
// joinWifi reads the file back within its own work, so a later join cannot replace the output in
// between.
const OutputFile ConnectOutputFile{QStringLiteral("/tmp/zorvo-nm-btoutput-lightdm")};

// device wifi connect <name> password <password>: where the password stands, masked
// in the debug line.
constexpr int PasswordArgument = 5;

QStringList connectArguments(const QString &connName, const QString &password)
{
    return {QStringLiteral("device"),   QStringLiteral("wifi"),
            QStringLiteral("connect"),  connName,
            QStringLiteral("password"), password};
}

} // namespace

bool joinWifi(const QString &connName, const QString &password)
{
    const QStringList arguments = connectArguments(connName, password);
    NmcliOptions options;
    options.forceEnglish = true;
    options.outputFile = ConnectOutputFile;
    logCommand(arguments, PasswordArgument);
    const NmcliResult result = runNmcli(arguments, options);
    if (!result.succeeded())
        logRunFailure(JoinWifiFailed);

    // The reply comes from what nmcli printed, whatever its exit status.
    const std::optional<QString> firstLine = readBackFirstLine(result.output);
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
    const NmcliResult result = runNmcli(connectArguments(connName, password)
                                            << QStringLiteral("hidden") << QStringLiteral("yes"),
                                        options);
    if (!result.succeeded())
        logRunFailure(JoinHiddenWifiFailed);
}
