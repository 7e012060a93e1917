// SPDX-License-Identifier: GPL-2.0-or-later
#include "testaccount.h"

#include <QProcess>
#include <QThread>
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
    // Tests run side by side, and on a fresh machine several make their accounts
    // at once: useradd refuses while another holds the account files' lock, or
    // because the other made the same account first. Either way, look again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (lookUpAccount(name, account))
            return true;
        QProcess useradd;
        useradd.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        useradd.setStandardErrorFile(QProcess::nullDevice());
        useradd.start(QStringLiteral("useradd"),
                      {QStringLiteral("--system"), QStringLiteral("--user-group"),
                       QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                       QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                       QStringLiteral("/usr/sbin/nologin"), name});
        if (useradd.waitForFinished(30000) && useradd.exitStatus() == QProcess::NormalExit &&
            useradd.exitCode() == 0)
            return lookUpAccount(name, account);
        QThread::msleep(200);
    }
    return lookUpAccount(name, account);
}

QStringList runAsAccount(const TestAccount &account)
{
    // An account with uid 990 and gid 985 gives "setpriv --reuid=990 --regid=985 --clear-groups";
    // the command and its arguments are appended to that list.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account.uid),
            QStringLiteral("--regid=%1").arg(account.gid), QStringLiteral("--clear-groups")};
}
