// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"
#include "nmcli.h"
#include "operations.h"

namespace {

// Runs nmcli and writes the method's failure line when it does not exit with 0.
void runLoggingFailure(const QStringList &arguments, const FailureLine &failure)
{
    if (!runNmcli(arguments, {}).succeeded())
        logRunFailure(failure);
}

} // namespace

void addEthernetProfile(const QString &conn, const QString &ifname)
{
    runNmcli({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("con-name"), conn,
              QStringLiteral("ifname"), ifname, QStringLiteral("type"), QStringLiteral("ethernet")},
             {});
}

void deleteProfile(const QString &conn)
{
    runNmcli({QStringLiteral("connection"), QStringLiteral("delete"), conn}, {});
}

void setManualIpv4(const QString &con_name, const QString &addr, const QString &mask,
                   const QString &gateway, const QString &dns)
{
    // The address and the prefix travel as received; nmcli judges them.
    runLoggingFailure({QStringLiteral("connection"), QStringLiteral("modify"), con_name,
                       QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                       QStringLiteral("ipv4.address"), addr + QLatin1Char('/') + mask,
                       QStringLiteral("ipv4.gateway"), gateway, QStringLiteral("ipv4.dns"), dns},
                      SetManualIpv4Failed);
}

void deleteEthernetProfile(const QString &con_name)
{
    runLoggingFailure({QStringLiteral("connection"), QStringLiteral("delete"), con_name},
                      DeleteEthernetProfileFailed);
}

void setAutomaticIpv4(const QString &con_name)
{
    runLoggingFailure({QStringLiteral("connection"), QStringLiteral("modify"), con_name,
                       QStringLiteral("ipv4.method"), QStringLiteral("auto")},
                      SetAutomaticIpv4Failed);
}

void takeConnectionDown(const QString &con_name)
{
    runLoggingFailure({QStringLiteral("connection"), QStringLiteral("down"), con_name},
                      TakeConnectionDownFailed);
}
