// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

// Which account (uid) each caller connection belongs to, as the bus daemon says,
// asked without waiting: on the bus thread, which must never stop reading.
//
// The daemon tells every connection of a new one before it passes that
// connection's first message on, so each is asked about as it arrives and most
// calls come already named; each is forgotten as it leaves the bus, which also
// bounds what is remembered by the connections the bus holds at once.
class CallerAccounts : public QObject
{
    Q_OBJECT

public:
    explicit CallerAccounts(const QDBusConnection &connection) : connection_(connection) {}

    // From the thread the object lives on: follows connections as they come and
    // go; false when the bus refuses to tell.
    bool followConnections();

    std::optional<qint64> known(const QString &sender) const;
    // Asks the bus once for `sender`'s account, unless it is being asked already;
    // accountKnown() follows, or accountLookupFailed() when the bus names none
    // (the sender has gone, or the bus did not answer in time), and a later call
    // of the sender asks again.
    void lookUp(const QString &sender);

signals:
    void accountKnown(const QString &sender, qint64 account);
    void accountLookupFailed(const QString &sender);

private slots:
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QDBusConnection connection_;
    QHash<QString, qint64> accounts_;
    QSet<QString> lookingUp_;
};
