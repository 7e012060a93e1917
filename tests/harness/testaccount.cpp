// SPDX-License-Identifier: GPL-2.0-or-later
#include "testaccount.h"

#include <QProcess>
#include <pwd.h>
#include <unistd.h>

// Finds or creates the system accounts that clients of a test run under, and builds the command
// prefix that switches to one. ensureTestAccounts() checks for root, then takes each name through
// ensureAccount(), which calls useradd only when the lookup finds nothing and then looks the
// account up again for its ids.
bool lookUpAccount(const QString &name, TestAccount &account)
{
    const passwd *entry = getpwnam(name.toUtf8().constData());
    if (!entry)
        return false;
    account = {name, entry->pw_uid, entry->pw_gid};
    return true;
}

QString ensureTestAccounts(const QStringList &names)
{
    if (geteuid() != 0)
        return QStringLiteral("these tests make accounts and run the service as root");
    for (const QString &name : names) {
        TestAccount account;
        if (!ensureAccount(name, account))
            return QStringLiteral("cannot create the account ") + name;
    }
    return QString();
}

bool ensureAccount(const QString &name, TestAccount &account)
{
    if (lookUpAccount(name, account))
        return true;
    // useradd's messages go to the test's own output, as the caller learns only true or false.
    QProcess useradd;
    useradd.setProcessChannelMode(QProcess::ForwardedChannels);
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"),
                   QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                   QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), name});
    return useradd.waitForFinished(30000) && useradd.exitStatus() == QProcess::NormalExit &&
           useradd.exitCode() == 0 && lookUpAccount(name, account);
}

QStringList runAsAccount(const TestAccount &account)
{
    // An account with uid 990 and gid 985 gives "setpriv --reuid=990 --regid=985 --clear-groups";
    // the command and its arguments are appended to that list.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account.uid),
            QStringLiteral("--regid=%1").arg(account.gid), QStringLiteral("--clear-groups")};
}
