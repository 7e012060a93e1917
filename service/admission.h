// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QHash>
#include <QtGlobal>

// The places for calls the service holds at once, counted in calls and in bytes
// of arguments, and each account's share of them, so that one account (the
// greeter's, over as many connections as it likes) can never take the places
// another (root's) needs.
class Admission
{
public:
    // A caller's account (its uid), or this while the bus has not yet said which
    // one it is. Those calls have places of their own, as many as one account,
    // that do not count towards the total: they hold no known account's place.
    static constexpr qint64 AccountNotYetKnown = -1;

    struct Limits
    {
        int calls;
        int callsPerAccount;
        qint64 bytes;
        qint64 bytesPerAccount;
    };
    // 16 calls for each of the two accounts the bus policy lets call, and bytes
    // for twice as many calls of the longest name a run can take.
    static constexpr Limits ServiceLimits{32, 16, 8 * 1024 * 1024, 4 * 1024 * 1024};

    explicit Admission(Limits limits) : limits_(limits) {}

    // Takes a place for a call of `account` with `bytes` of arguments; false when
    // there is none.
    bool take(qint64 account, qint64 bytes);
    // Gives back a place that take() gave.
    void giveBack(qint64 account, qint64 bytes);

    int callsHeld() const { return calls_; }

private:
    struct Held
    {
        int calls = 0;
        qint64 bytes = 0;
    };

    Limits limits_;
    QHash<qint64, Held> held_;
    int calls_ = 0;
    qint64 bytes_ = 0;
};
