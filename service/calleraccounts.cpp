// SPDX-License-Identifier: GPL-2.0-or-later
#include "calleraccounts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString DaemonName = QStringLiteral("org.freedesktop.DBus");
const QString DaemonPath = QStringLiteral("/org/freedesktop/DBus");

} // namespace

// The slot is named by text, so its name and parameter types must stay in step with
// ownerChanged(); a mismatch shows only at run time, as false.
bool CallerAccounts::followConnections()
{
    return connection_.connect(DaemonName, DaemonPath, DaemonName,
                               QStringLiteral("NameOwnerChanged"), this,
                               SLOT(ownerChanged(QString, QString, QString)));
}

void CallerAccounts::ownerChanged(const QString &name, const QString &oldOwner,
                                  const QString &newOwner)
{
    // Unique names only; a bus never gives one twice.
    if (!name.startsWith(QLatin1Char(':')))
        return;
    // For ":1.42" arriving the old owner is empty and the new one is ":1.42"; when it leaves, the
    // new owner is empty.
    if (oldOwner.isEmpty() && !newOwner.isEmpty())
        lookUp(name);
    else if (newOwner.isEmpty())
        accounts_.remove(name);
}

// Empty means not known, kept apart from account 0, which is a real answer. This starts no query;
// lookUp() does.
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
    QDBusMessage query = QDBusMessage::createMethodCall(DaemonName, DaemonPath, DaemonName,
                                                        QStringLiteral("GetConnectionUnixUser"));
    query.setArguments({sender});
    auto *watcher = new QDBusPendingCallWatcher(connection_.asyncCall(query), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                // Taken out before either signal, so a slot that calls lookUp() again from
                // accountLookupFailed() starts a new query instead of being turned away.
                lookingUp_.remove(sender);
                if (!reply.isValid()) {
                    emit accountLookupFailed(sender);
                    return;
                }
                // The daemon answers before it says the connection left, so the
                // account is forgotten when it goes.
                const qint64 account = qint64(reply.value());
                // Stored before the signal, so known() already answers in the slots it reaches
                // directly. A qint64 holds every uint, up to 4294967295, without going negative.
                accounts_.insert(sender, account);
                emit accountKnown(sender, account);
            });
}
