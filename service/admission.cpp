// SPDX-License-Identifier: GPL-2.0-or-later
#include "admission.h"

bool Admission::take(qint64 account, qint64 bytes)
{
    Held &share = held_[account];
    const bool countsToTotal = account != AccountNotYetKnown;
    const bool room =
        share.calls < limits_.callsPerAccount && share.bytes + bytes <= limits_.bytesPerAccount &&
        (!countsToTotal || (calls_ < limits_.calls && bytes_ + bytes <= limits_.bytes));
    if (!room) {
        if (share.calls == 0)
            held_.remove(account);
        return false;
    }
    ++share.calls;
    share.bytes += bytes;
    if (countsToTotal) {
        ++calls_;
        bytes_ += bytes;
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
    if (account != AccountNotYetKnown) {
        --calls_;
        bytes_ -= bytes;
    }
}
