// SPDX-License-Identifier: GPL-2.0-or-later
#include "admission.h"

namespace {

bool countsAmongOthers(qint64 account)
{
    return account != Admission::RootAccount && account != Admission::AccountNotYetKnown;
}

} // namespace

bool Admission::take(qint64 account, qint64 bytes)
{
    const Held share = held_.value(account);
    const bool amongOthers = countsAmongOthers(account);
    const bool room = share.calls < limits_.callsPerAccount &&
                      share.bytes + bytes <= limits_.bytesPerAccount &&
                      (!amongOthers || (callsOfOthers_ < limits_.callsOfOthers &&
                                        bytesOfOthers_ + bytes <= limits_.bytesOfOthers));
    if (!room)
        return false;
    held_.insert(account, {share.calls + 1, share.bytes + bytes});
    if (amongOthers) {
        ++callsOfOthers_;
        bytesOfOthers_ += bytes;
    }
    return true;
}

void Admission::giveBack(qint64 account, qint64 bytes)
{
    const auto share = held_.find(account);
    if (share == held_.end())
        return;
    if (--share->calls == 0)
        held_.erase(share);
    else
        share->bytes -= bytes;
    if (countsAmongOthers(account)) {
        --callsOfOthers_;
        bytesOfOthers_ -= bytes;
    }
}
