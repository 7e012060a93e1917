// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// Ends the calling test function because this machine lacks an ability the test
// needs, which `reason` names: the test is skipped, except when CI is set in the
// environment, since the CI machines have every ability the suite needs; there
// it fails. A test that merely failed to set up what it tests must fail instead.
#define SKIP_OR_FAIL_FOR_MISSING_ABILITY(reason)                                                   \
    do {                                                                                           \
        skipOrFailForMissingAbility(reason, __FILE__, __LINE__);                                   \
        return;                                                                                    \
    } while (false)

void skipOrFailForMissingAbility(const QString &reason, const char *file, int line);
