// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <optional>

// Which account (uid) each caller connection belongs to, as the bus daemon says,
// asked without waiting: on the bus thread, which must never stop reading.
class CallerAccounts : public QObject
{
    Q_OBJECT

public:
    explicit CallerAccounts(const QDBusConnection &connection) : connection_(connection) {}

    std::optional<qint64> known(const QString &sender) const;
    // Asks the bus once for `sender`'s account; accountKnown() follows, or
    // accountUnknown() when the bus names none (the sender has gone, or the bus
    // did not answer in time), and a later call of the sender asks again.
    void lookUp(const QString &sender);

signals:
    void accountKnown(const QString &sender, qint64 account);
    void accountUnknown(const QString &sender);

private:
    void remember(const QString &sender, qint64 account);

    QDBusConnection connection_;
    QHash<QString, qint64> accounts_;
    // Oldest first: a bus never gives a unique name twice, so a forgotten
    // connection only costs a lookup if it calls again.
    QQueue<QString> remembered_;
    QSet<QString> lookingUp_;
};
