// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "servicelimits.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

// The places for calls the service holds at once, counted in calls and in bytes
// of arguments, so that no account (the greeter's, over as many connections as
// it likes) can take the places root needs:
// - each account the bus named has a share of its own; all accounts but root's
//   share a bounded total besides;
// - a call whose connection the bus has not named yet waits on places of that
//   connection's own, and beyond them on a pool all such connections share;
// - a call of a caller the bus named no account for (it left first, or the bus did
//   not answer) has a share of its own, outside the others' total.
class Admission
{
public:
    // A caller's account (its uid), or: the bus named none.
    static constexpr qint64 RootAccount = 0;
    static constexpr qint64 CallerNotNamed = -1;

    struct Limits
    {
        int callsPerAccount;
        qint64 bytesPerAccount;
        // Of all accounts but root's together.
        int callsOfOthers;
        qint64 bytesOfOthers;
        // Each connection not yet named may hold callsPerAccount calls, the first
        // of them on ownBytesPerConnection bytes of its own, given to as many
        // connections at once as the bus lets the two accounts the bus policy lets
        // call hold (256 each); beyond those, on a pool they all share.
        qint64 ownBytesPerConnection;
        int connectionsWithOwnPlaces;
        int callsOfUnnamed;
        qint64 bytesOfUnnamed;
        // Of all callers not named together.
        int callsNotNamed;
        qint64 bytesNotNamed;
    };
    // The figures are servicelimits.h's, which the docs quote.
    static constexpr Limits ServiceLimits{
        ServiceLimit::CallsPerAccount,       ServiceLimit::BytesPerAccount,
        ServiceLimit::CallsOfOthers,         ServiceLimit::BytesOfOthers,
        ServiceLimit::OwnBytesPerConnection, ServiceLimit::ConnectionsWithOwnPlaces,
        ServiceLimit::CallsOfUnnamed,        ServiceLimit::BytesOfUnnamed,
        ServiceLimit::CallsNotNamed,         ServiceLimit::BytesNotNamed};
    // The most the service can hold in bytes: root's share, the others' total, the
    // places of connections not yet named, and those of callers not named.
    static constexpr qint64 MostBytesHeld =
        ServiceLimits.bytesPerAccount + ServiceLimits.bytesOfOthers +
        ServiceLimits.ownBytesPerConnection * ServiceLimits.connectionsWithOwnPlaces +
        ServiceLimits.bytesOfUnnamed + ServiceLimits.bytesNotNamed;

    // Where a call of a connection not yet named waits.
    enum class UnnamedPlace { None, Own, Shared };

    explicit Admission(Limits limits) : limits_(limits) {}

    // Takes a place for a call of `account` (or CallerNotNamed) with `bytes` of
    // arguments; false when there is none.
    bool take(qint64 account, qint64 bytes);
    // Gives back a place that take() gave.
    void giveBack(qint64 account, qint64 bytes);

    // Takes a place for a call of `connection`, not yet named; None when there is
    // none.
    UnnamedPlace takeUnnamed(const QString &connection, qint64 bytes);
    // Gives back a place that takeUnnamed() gave.
    void giveBackUnnamed(const QString &connection, qint64 bytes, UnnamedPlace place);

private:
    struct Held
    {
        int calls = 0;
        qint64 bytes = 0;
    };
    struct Unnamed
    {
        int calls = 0;
        qint64 ownBytes = 0;
        bool hasOwnPlaces = false;
    };

    Limits limits_;
    QHash<qint64, Held> held_;
    // Of all accounts but root's.
    Held others_;
    Held notNamed_;
    QHash<QString, Unnamed> unnamed_;
    int connectionsWithOwnPlaces_ = 0;
    Held unnamedShared_;
};
