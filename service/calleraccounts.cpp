// SPDX-License-Identifier: GPL-2.0-or-later
#include "calleraccounts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const int RememberedConnections = 1024;

} // namespace

std::optional<qint64> CallerAccounts::known(const QString &sender) const
{
    const auto account = accounts_.constFind(sender);
    if (account == accounts_.constEnd())
        return std::nullopt;
    return *account;
}

void CallerAccounts::lookUp(const QString &sender)
{
    if (lookingUp_.contains(sender))
        return;
    lookingUp_.insert(sender);
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    query.setArguments({sender});
    auto *watcher = new QDBusPendingCallWatcher(connection_.asyncCall(query), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                lookingUp_.remove(sender);
                if (!reply.isValid()) {
                    emit accountUnknown(sender);
                    return;
                }
                const qint64 account = qint64(reply.value());
                remember(sender, account);
                emit accountKnown(sender, account);
            });
}

void CallerAccounts::remember(const QString &sender, qint64 account)
{
    if (remembered_.size() >= RememberedConnections)
        accounts_.remove(remembered_.dequeue());
    accounts_.insert(sender, account);
    remembered_.enqueue(sender);
}
