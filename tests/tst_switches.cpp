// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QProcess>
#include <QtTest>

// The networking and Wi-Fi radio switches, through the bus, against the fake nmcli.
class SwitchesTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot ending in _data first, then calls its partner once for each row added
    // there, so the two names must stay in step.
    void switchRunsNmcliOnce_data();
    void switchRunsNmcliOnce();
    void sameValueTwiceRunsTwice();
    void failureStaysInvisible_data();
    void failureStaysInvisible();
    void replyFollowsTheEndOfNmcli();
    void commandLineClientSwitches();
};

void SwitchesTest::switchRunsNmcliOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("networking on")
        << QStringLiteral("nmNetworkSwitch") << true
        << QStringList{QStringLiteral("networking"), QStringLiteral("on")};
    QTest::newRow("networking off")
        << QStringLiteral("nmNetworkSwitch") << false
        << QStringList{QStringLiteral("networking"), QStringLiteral("off")};
    QTest::newRow("radio on") << QStringLiteral("nmWifiSwitch") << true
                              << QStringList{QStringLiteral("radio"), QStringLiteral("wifi"),
                                             QStringLiteral("on")};
    QTest::newRow("radio off") << QStringLiteral("nmWifiSwitch") << false
                               << QStringList{QStringLiteral("radio"), QStringLiteral("wifi"),
                                              QStringLiteral("off")};
}

void SwitchesTest::switchRunsNmcliOnce()
{
    QFETCH(QString, method);
    QFETCH(bool, value);
    QFETCH(QStringList, expected);

    // The fake prints some text so that the empty reply, syslog and stderr checked below show that
    // the service passes none of it on.
    fixture_.nmcli().setStdout("ignored output\n");
    const QDBusMessage reply = fixture_.call(method, {value});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(reply.arguments().isEmpty());

    verifyOnePlainRun(expected);
    // A failed check inside verifyOnePlainRun() returns from that helper alone, so the test has to
    // stop here by itself.
    if (QTest::currentTestFailed())
        return;

    QVERIFY(fixture_.syslog().take().isEmpty());
    QCOMPARE(fixture_.service().takeStderr(), QByteArray());
}

void SwitchesTest::sameValueTwiceRunsTwice()
{
    for (int i = 0; i < 2; ++i)
        QCOMPARE(fixture_.call(QStringLiteral("nmWifiSwitch"), {true}).type(),
                 QDBusMessage::ReplyMessage);
    // Two equal requests must give two runs: the second may not be dropped because the value has
    // not changed.
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).arguments, runs.at(1).arguments);
}

void SwitchesTest::failureStaysInvisible_data()
{
    QTest::addColumn<NmcliFailure>("failure");
    QTest::newRow("exit code 8") << NmcliFailure::ExitCode8;
    QTest::newRow("killed") << NmcliFailure::KilledBySigkill;
    QTest::newRow("not on PATH") << NmcliFailure::Missing;
    QTest::newRow("not executable") << NmcliFailure::NotExecutable;
}

void SwitchesTest::failureStaysInvisible()
{
    QFETCH(NmcliFailure, failure);
    // Set once, ahead of the loop, so both methods meet the same failure.
    fixture_.nmcli().fail(failure);

    for (const QString &method :
         {QStringLiteral("nmNetworkSwitch"), QStringLiteral("nmWifiSwitch")}) {
        const QDBusMessage reply = fixture_.call(method, {true});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(reply.arguments().isEmpty());
    }
    // Read after both calls, so a message caused by either switch fails the test.
    QVERIFY(fixture_.syslog().take().isEmpty());
    QCOMPARE(fixture_.service().takeStderr(), QByteArray());

    // With nmcli working again, one more call shows that the earlier failures do not block the
    // service. The expected count of 1 covers this call, not the two before it.
    fixture_.nmcli().reset();
    QCOMPARE(fixture_.call(QStringLiteral("nmWifiSwitch"), {false}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(fixture_.nmcli().runs().size(), 1);
}

void SwitchesTest::replyFollowsTheEndOfNmcli()
{
    // The reply must wait for nmcli to end. If the service answered at once, the run read back
    // below would still be inside its 400 ms delay and not complete.
    fixture_.nmcli().setDelayMs(400);
    QCOMPARE(fixture_.call(QStringLiteral("nmNetworkSwitch"), {true}).type(),
             QDBusMessage::ReplyMessage);
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().complete);
}

void SwitchesTest::commandLineClientSwitches()
{
    QProcess busctl;
    // After the method name busctl expects a signature and then the values: "b" announces one
    // boolean, and "false" is that boolean. The address points busctl at the fixture's bus.
    busctl.start(QStringLiteral("busctl"),
                 {QStringLiteral("--address=") + fixture_.bus().address(), QStringLiteral("call"),
                  ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                  ServiceFixture::Interface, QStringLiteral("nmWifiSwitch"), QStringLiteral("b"),
                  QStringLiteral("false")});
    // This is also false when busctl could not be started, so a missing tool fails here and not at
    // the exit code.
    QVERIFY(busctl.waitForFinished(30000));
    QCOMPARE(busctl.exitCode(), 0);
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, (QList<QByteArray>{"radio", "wifi", "off"}));
}

QTEST_GUILESS_MAIN(SwitchesTest)
#include "tst_switches.moc"
