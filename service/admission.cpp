// SPDX-License-Identifier: GPL-2.0-or-later
#include "admission.h"

namespace {

// `calls` is the count before the new call and `bytes` the total with it, hence the two
// comparisons: with a limit of 4 calls, 3 held still leave room and 4 do not, while bytes may
// reach their limit exactly.
bool fits(int calls, qint64 bytes, int mostCalls, qint64 mostBytes)
{
    return calls < mostCalls && bytes <= mostBytes;
}

} // namespace

bool Admission::take(qint64 account, qint64 bytes)
{
    if (account == CallerNotNamed) {
        if (!fits(notNamed_.calls, notNamed_.bytes + bytes, limits_.callsNotNamed,
                  limits_.bytesNotNamed))
            return false;
        ++notNamed_.calls;
        notNamed_.bytes += bytes;
        return true;
    }
    // An account with no entry reads as zero calls and bytes. Nothing is written until both limits
    // have passed, so a refusal leaves every count as it was.
    const Held share = held_.value(account);
    const bool amongOthers = account != RootAccount;
    const bool room =
        fits(share.calls, share.bytes + bytes, limits_.callsPerAccount, limits_.bytesPerAccount) &&
        (!amongOthers ||
         fits(others_.calls, others_.bytes + bytes, limits_.callsOfOthers, limits_.bytesOfOthers));
    if (!room)
        return false;
    held_.insert(account, {share.calls + 1, share.bytes + bytes});
    if (amongOthers) {
        ++others_.calls;
        others_.bytes += bytes;
    }
    return true;
}

void Admission::giveBack(qint64 account, qint64 bytes)
{
    if (account == CallerNotNamed) {
        --notNamed_.calls;
        notNamed_.bytes -= bytes;
        return;
    }
    const auto share = held_.find(account);
    if (share == held_.end())
        return;
    // Dropping the entry with its last call keeps the hash to accounts that hold something.
    if (--share->calls == 0)
        held_.erase(share);
    else
        share->bytes -= bytes;
    if (account != RootAccount) {
        --others_.calls;
        others_.bytes -= bytes;
    }
}

Admission::UnnamedPlace Admission::takeUnnamed(const QString &connection, qint64 bytes)
{
    // A copy, stored only once a place is found, so a refused first call leaves no entry behind.
    Unnamed share = unnamed_.value(connection);
    if (share.calls >= limits_.callsPerAccount)
        return UnnamedPlace::None;
    const bool first = share.calls == 0;
    // Settled at the first call and kept until the connection's last one is given back, even if
    // own places come free meanwhile.
    if (first)
        share.hasOwnPlaces = connectionsWithOwnPlaces_ < limits_.connectionsWithOwnPlaces;
    UnnamedPlace place;
    // Each call is tried here first: with 100 own bytes and 60 used, a call of 50 goes to the
    // pool, and a later one of 40 still fits.
    if (share.hasOwnPlaces && share.ownBytes + bytes <= limits_.ownBytesPerConnection) {
        share.ownBytes += bytes;
        place = UnnamedPlace::Own;
    } else if (fits(unnamedShared_.calls, unnamedShared_.bytes + bytes, limits_.callsOfUnnamed,
                    limits_.bytesOfUnnamed)) {
        ++unnamedShared_.calls;
        unnamedShared_.bytes += bytes;
        place = UnnamedPlace::Shared;
    } else {
        return UnnamedPlace::None;
    }
    // Counted even when this first call landed in the pool, since later ones may use the own
    // bytes.
    if (first && share.hasOwnPlaces)
        ++connectionsWithOwnPlaces_;
    ++share.calls;
    unnamed_.insert(connection, share);
    return place;
}

void Admission::giveBackUnnamed(const QString &connection, qint64 bytes, UnnamedPlace place)
{
    const auto share = unnamed_.find(connection);
    if (share == unnamed_.end() || place == UnnamedPlace::None)
        return;
    // `place` must be what takeUnnamed() returned, as it decides which count the bytes leave.
    if (place == UnnamedPlace::Own) {
        share->ownBytes -= bytes;
    } else {
        --unnamedShared_.calls;
        unnamedShared_.bytes -= bytes;
    }
    if (--share->calls > 0)
        return;
    if (share->hasOwnPlaces)
        --connectionsWithOwnPlaces_;
    unnamed_.erase(share);
}
