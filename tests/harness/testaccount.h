// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

// An account that clients of a test run under.
struct TestAccount
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lookUpAccount(const QString &name, TestAccount &account);
// Looks the account up, creating it first as a system account without a home when
// it is missing. The test accounts have names no real account has, so they are
// made once and then reused by later runs.
bool ensureAccount(const QString &name, TestAccount &account);
// As root, makes sure every one of `names` exists; what went wrong, or an empty
// text.
QString ensureTestAccounts(const QStringList &names);
// setpriv and its options, to put before a command that is to run under
// `account` with no supplementary groups, so that the bus sees only its uid.
QStringList runAsAccount(const TestAccount &account);
