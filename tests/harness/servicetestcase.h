// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "servicefixture.h"

#include <QObject>
#include <QStringList>

// A test case against one running service, started once for the whole case; the
// fake's records, the syslog queue and the stderr are emptied before each test.
class ServiceTestCase : public QObject
{
    Q_OBJECT

protected:
    // Exactly one nmcli ran since the records were emptied, with `expected` as its
    // arguments, the service's own environment and stdio, no other descriptor, and
    // every signal at its default and unblocked.
    void verifyOnePlainRun(const QStringList &expected);

    ServiceFixture fixture_;

private slots:
    void initTestCase();
    void init();
};
