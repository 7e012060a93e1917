// SPDX-License-Identifier: GPL-2.0-or-later
#include "failurelines.h"

#include <cstring>

// Finds a method's failure line by comparing the text of its name with a fixed table; null means
// that the method fails without a line.
const FailureLine *failureLineOf(const char *method)
{
    static const FailureLine *const logged[] = {
        &JoinWifiFailed,         &JoinHiddenWifiFailed,
        &SetManualIpv4Failed,    &DeleteEthernetProfileFailed,
        &SetAutomaticIpv4Failed, &TakeConnectionDownFailed,
    };
    for (const FailureLine *line : logged) {
        if (std::strcmp(line->method, method) == 0)
            return line;
    }
    return nullptr;
}
