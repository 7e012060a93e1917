// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QtTest>
#include <algorithm>

// The bus daemon goes away under the running service: it carries out the calls
// it had taken, says why it ends in the system log and ends with status 0, so that
// the next call starts a fresh instance on the bus, neither crashing nor lingering
// off the bus.
class BusLossTest : public QObject
{
    Q_OBJECT

private slots:
    void lostBusEndsTheService_data();
    void lostBusEndsTheService();
};

namespace {

// Long enough for the bus to go while nmcli still runs.
const int NmcliRunMs = 800;
const int EndBoundMs = 30000;
const QString BusLostLine =
    QStringLiteral("The connection to the system bus is lost: ending after the calls already "
                   "taken");

} // namespace

void BusLossTest::lostBusEndsTheService_data()
{
    QTest::addColumn<int>("callsInFlight");
    QTest::newRow("idle") << 0;
    QTest::newRow("during an nmcli run") << 1;
    QTest::newRow("during a run with calls queued") << 5;
}

void BusLossTest::lostBusEndsTheService()
{
    QFETCH(int, callsInFlight);
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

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

    QVERIFY(fixture.service().waitForExit(EndBoundMs));
    QCOMPARE(fixture.service().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fixture.service().exitCode(), 0);
    QCOMPARE(fixture.nmcli().runs().size(), callsInFlight);
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
    QStringList logged;
    for (const SyslogLine &line : fixture.syslog().take())
        logged.append(line.text);
    QCOMPARE(logged, QStringList{BusLostLine});
}

QTEST_GUILESS_MAIN(BusLossTest)
#include "tst_busloss.moc"
