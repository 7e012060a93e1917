// SPDX-License-Identifier: GPL-2.0-or-later
#include "missingability.h"

#include <QtTest>

// Records a failure when CI is set, even to an empty value, and a skip otherwise; returning is the
// macro's job.
void skipOrFailForMissingAbility(const QString &reason, const char *file, int line)
{
    if (qEnvironmentVariableIsSet("CI"))
        QTest::qFail(qPrintable(reason + QStringLiteral(" (CI is set, and CI machines have this)")),
                     file, line);
    else
        QTest::qSkip(qPrintable(reason), file, line);
}
