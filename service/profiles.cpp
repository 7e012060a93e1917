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

// The words nmcli reads in a profile's place instead of a name: the selectors
// before a name, and "help" or any beginning of it, which makes a command print
// its usage and succeed.
bool isNmcliKeyword(const QString &name)
{
    static const QStringList Selectors = {QStringLiteral("id"), QStringLiteral("uuid"),
                                          QStringLiteral("path"), QStringLiteral("filename"),
                                          QStringLiteral("apath")};
    return Selectors.contains(name) || (!name.isEmpty() && QStringLiteral("help").startsWith(name));
}

} // namespace

// nmcli takes a name such as "-a" or "--help" for an option of its own wherever it
// stands, and a keyword for what it means, but any word after the keyword "id" for
// a profile's name. Other names keep the bare form, in which nmcli also accepts a
// UUID or a D-Bus path.
QStringList profileNamed(const QString &name)
{
    if (name.startsWith(QLatin1Char('-')) || isNmcliKeyword(name))
        return {QStringLiteral("id"), name};
    return {name};
}

// Drops the result of the run, so a failed add leaves no failure line from here, unlike the
// functions below that go through runLoggingFailure.
void addEthernetProfile(const QString &conn, const QString &ifname)
{
    // Each list element reaches nmcli as one argument of its own, so a name with blanks needs no
    // quoting.
    runNmcli({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("con-name"), conn,
              QStringLiteral("ifname"), ifname, QStringLiteral("type"), QStringLiteral("ethernet")},
             {});
}

void deleteProfile(const QString &conn)
{
    runNmcli(QStringList{QStringLiteral("connection"), QStringLiteral("delete")} +
                 profileNamed(conn),
             {});
}

void setManualIpv4(const QString &con_name, const QString &addr, const QString &mask,
                   const QString &gateway, const QString &dns)
{
    // The address and the prefix travel as received; nmcli judges them.
    runLoggingFailure(
        QStringList{QStringLiteral("connection"), QStringLiteral("modify")} +
            profileNamed(con_name) +
            QStringList{QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                        QStringLiteral("ipv4.address"), addr + QLatin1Char('/') + mask,
                        QStringLiteral("ipv4.gateway"), gateway, QStringLiteral("ipv4.dns"), dns},
        SetManualIpv4Failed);
}

void deleteEthernetProfile(const QString &con_name)
{
    runLoggingFailure(QStringList{QStringLiteral("connection"), QStringLiteral("delete")} +
                          profileNamed(con_name),
                      DeleteEthernetProfileFailed);
}

void setAutomaticIpv4(const QString &con_name)
{
    runLoggingFailure(QStringList{QStringLiteral("connection"), QStringLiteral("modify")} +
                          profileNamed(con_name) +
                          QStringList{QStringLiteral("ipv4.method"), QStringLiteral("auto")},
                      SetAutomaticIpv4Failed);
}

void takeConnectionDown(const QString &con_name)
{
    runLoggingFailure(QStringList{QStringLiteral("connection"), QStringLiteral("down")} +
                          profileNamed(con_name),
                      TakeConnectionDownFailed);
}
