// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "servicelimits.h"

#include <QHash>
#include <QtGlobal>

// The places for calls the service holds at once, counted in calls and in bytes
// of arguments: each account has a share of its own, and the accounts other than
// root's share a bounded total, so that one account (the greeter's, over as many
// connections as it likes) can never take the places root needs.
class Admission
{
public:
    // A caller's account (its uid), or one of these: the bus has not yet said
    // which account a call's sender is (such calls have places of their own,
    // outside the total), or it could not say, since the sender has gone.
    static constexpr qint64 AccountNotYetKnown = -1;
    static constexpr qint64 AccountOfAGoneCaller = -2;
    static constexpr qint64 RootAccount = 0;

    struct Limits
    {
        int callsPerAccount;
        qint64 bytesPerAccount;
        // Of all accounts but root's together.
        int callsOfOthers;
        qint64 bytesOfOthers;
    };
    // The figures are servicelimits.h's, which the docs quote.
    static constexpr Limits ServiceLimits{ServiceLimit::CallsPerAccount,
                                          ServiceLimit::BytesPerAccount,
                                          ServiceLimit::CallsOfOthers, ServiceLimit::BytesOfOthers};
    // The most the service can hold in bytes: root's share, the others', and the
    // calls waiting for their account.
    static constexpr qint64 MostBytesHeld =
        2 * ServiceLimits.bytesPerAccount + ServiceLimits.bytesOfOthers;

    explicit Admission(Limits limits) : limits_(limits) {}

    // Takes a place for a call of `account` with `bytes` of arguments; false when
    // there is none.
    bool take(qint64 account, qint64 bytes);
    // Gives back a place that take() gave.
    void giveBack(qint64 account, qint64 bytes);

private:
    struct Held
    {
        int calls = 0;
        qint64 bytes = 0;
    };

    Limits limits_;
    QHash<qint64, Held> held_;
    // Of all accounts but root's and the calls waiting for their account.
    int callsOfOthers_ = 0;
    qint64 bytesOfOthers_ = 0;
};
