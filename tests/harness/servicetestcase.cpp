// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicetestcase.h"

#include "expectations.h"

#include <QtTest>

// Starts the fixture once for the whole case, empties its records before each test, and offers one
// check of a single nmcli run. A failed start fails initTestCase(), and Qt Test then runs none of
// the case's tests.
void ServiceTestCase::initTestCase()
{
    const QString failure = fixture_.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void ServiceTestCase::init()
{
    fixture_.clearRecords();
}

void ServiceTestCase::verifyOnePlainRun(const QStringList &expected)
{
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    // A failed check leaves only this method, so a caller with further steps has to ask
    // QTest::currentTestFailed() itself. The size check also guards first() below.
    QCOMPARE(runs.size(), 1);
    const NmcliRun &run = runs.first();
    QCOMPARE(run.arguments, utf8Arguments(expected));
    QCOMPARE(run.environment.value("LANG"), QByteArray("de_DE.UTF-8"));
    QCOMPARE(run.environment.value("LANGUAGE"), QByteArray("de_DE:de"));
    QVERIFY2(run.descriptors.keys() == (QList<int>{0, 1, 2}), qPrintable(describeDescriptors(run)));
    const qint64 pid = fixture_.service().pid();
    for (int fd : {0, 1, 2})
        QCOMPARE(run.descriptors.value(fd), descriptorTarget(pid, fd));
    QVERIFY2(run.ignoredSignals.isEmpty(),
             qPrintable(QStringLiteral("ignored: ") + describeSignals(run.ignoredSignals)));
    QVERIFY2(run.blockedSignals.isEmpty(),
             qPrintable(QStringLiteral("blocked: ") + describeSignals(run.blockedSignals)));
}
