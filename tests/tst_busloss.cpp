// SPDX-License-Identifier: GPL-2.0-or-later
#include "processstats.h"
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <algorithm>

// The bus daemon goes away under the running service: the service must neither
// crash nor spin on the dead connection.
class BusLossTest : public QObject
{
    Q_OBJECT

private slots:
    void lostBusLeavesTheServiceIdle_data();
    void lostBusLeavesTheServiceIdle();
};

namespace {

// Long enough for the bus to go while nmcli still runs.
const int NmcliRunMs = 800;
const int SettleMs = 1000;
const int MeasuredSeconds = 2;

} // namespace

void BusLossTest::lostBusLeavesTheServiceIdle_data()
{
    QTest::addColumn<int>("callsInFlight");
    QTest::newRow("idle") << 0;
    QTest::newRow("during an nmcli run") << 1;
    QTest::newRow("during a run with calls queued") << 5;
}

void BusLossTest::lostBusLeavesTheServiceIdle()
{
    QFETCH(int, callsInFlight);
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    const qint64 pid = fixture.service().pid();

    fixture.nmcli().setDelayMs(NmcliRunMs);
    QList<QDBusPendingCall> pending;
    for (int call = 0; call < callsInFlight; ++call) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
            QStringLiteral("nmConnDelete"));
        message.setArguments({QStringLiteral("lost-%1").arg(call)});
        pending.append(fixture.client().asyncCall(message, 60000));
    }
    if (callsInFlight > 0)
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.nmcli().runs().isEmpty(), 30000);

    fixture.bus().stop();
    for (QDBusPendingCall &call : pending) {
        call.waitForFinished();
        QVERIFY(call.isError());
    }
    // Calls the bus had delivered before it went are still carried out, one after
    // the other; their replies have nowhere to go.
    const auto allRunsEnded = [&fixture, callsInFlight] {
        const QList<NmcliRun> runs = fixture.nmcli().runs();
        return runs.size() == callsInFlight &&
               std::all_of(runs.cbegin(), runs.cend(),
                           [](const NmcliRun &run) { return run.complete; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allRunsEnded(), 60000);
    QVERIFY(!fixture.nmcli().overlapped());
    // Let the service take in the loss before measuring: under memcheck, first
    // running that code costs a translation of its own.
    QThread::msleep(SettleMs);

    const long long cpuBefore = processCpuNanoseconds(pid_t(pid));
    QElapsedTimer measured;
    measured.start();
    QThread::sleep(MeasuredSeconds);
    const long long cpuAfter = processCpuNanoseconds(pid_t(pid));
    const double seconds = double(measured.elapsed()) / 1000.0;
    QVERIFY(cpuBefore >= 0);
    QVERIFY(cpuAfter >= cpuBefore);
    const double coreShare = double(cpuAfter - cpuBefore) / 1e9 / seconds;
    qInfo("service after the bus went: %.3f s of CPU in %.1f s (%.1f%% of a core), %d nmcli "
          "run(s), still running: %d",
          double(cpuAfter - cpuBefore) / 1e9, seconds, coreShare * 100.0,
          int(fixture.nmcli().runs().size()), int(fixture.service().isRunning()));
    QVERIFY2(coreShare < 0.10, qPrintable(QStringLiteral("%1% of a core").arg(coreShare * 100.0)));

    // It stays, quiet and alive, until it is told to go.
    QVERIFY(fixture.service().isRunning());
    QCOMPARE(fixture.nmcli().runs().size(), callsInFlight);
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
    fixture.service().stop();
    QCOMPARE(fixture.service().exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(BusLossTest)
#include "tst_busloss.moc"
