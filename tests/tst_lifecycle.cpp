// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QtTest>

// Start-up and shut-down of the real service on a private bus.
class LifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceLeavesTheFirstServing();
    void withoutBusExitsQuietly();
    void commandLineIsIgnored_data();
    void commandLineIsIgnored();
    void exitEndsWithoutReplyAndReleasesTheName();
};

void LifecycleTest::secondInstanceLeavesTheFirstServing()
{
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    SandboxedService::Setup setup = fixture.serviceSetup();
    setup.directory = fixture.directory() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(setup.directory));
    SandboxedService second(setup);
    QVERIFY(second.start());
    QVERIFY(second.waitForExit(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.allStderr(), QByteArray());
    QVERIFY(fixture.syslog().take().isEmpty());

    QVERIFY(fixture.service().isRunning());
    QCOMPARE(fixture.call(QStringLiteral("nmWifiSwitch"), {true}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(fixture.nmcli().runs().size(), 1);
}

void LifecycleTest::withoutBusExitsQuietly()
{
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    SandboxedService::Setup setup = fixture.serviceSetup();
    setup.directory = fixture.directory() + QStringLiteral("/nobus");
    setup.busAddress = QStringLiteral("unix:path=") + setup.directory + QStringLiteral("/none");
    QVERIFY(QDir().mkpath(setup.directory));
    SandboxedService orphan(setup);
    QVERIFY(orphan.start());
    QVERIFY(orphan.waitForExit(10000));
    QCOMPARE(orphan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(orphan.exitCode(), 0);
    QCOMPARE(orphan.allStderr(), QByteArray());
    QVERIFY(fixture.syslog().take().isEmpty());
}

void LifecycleTest::commandLineIsIgnored_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("version") << QStringList{QStringLiteral("-v"), QStringLiteral("--version")};
    QTest::newRow("unknown options")
        << QStringList{QStringLiteral("--system=no"), QStringLiteral("-x"), QStringLiteral("a b")};
    QTest::newRow("empty argument") << QStringList{QString()};
}

void LifecycleTest::commandLineIsIgnored()
{
    QFETCH(QStringList, arguments);
    ServiceFixture fixture;
    const QString failure = fixture.start(arguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    QCOMPARE(fixture.call(QStringLiteral("nmNetworkSwitch"), {false}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(fixture.nmcli().runs().size(), 1);
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
}

void LifecycleTest::exitEndsWithoutReplyAndReleasesTheName()
{
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    // A call queued behind the exit is never carried out.
    QDBusMessage exitCall = QDBusMessage::createMethodCall(
        ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
        QStringLiteral("exitGreeterHelp"));
    QDBusMessage queuedCall =
        QDBusMessage::createMethodCall(ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                       ServiceFixture::Interface, QStringLiteral("nmWifiSwitch"));
    queuedCall.setArguments({true});
    QDBusPendingCall exitReply = fixture.client().asyncCall(exitCall, 30000);
    QDBusPendingCall queuedReply = fixture.client().asyncCall(queuedCall, 30000);
    exitReply.waitForFinished();
    queuedReply.waitForFinished();

    QVERIFY(exitReply.isError());
    QCOMPARE(exitReply.error().type(), QDBusError::NoReply);
    QVERIFY(queuedReply.isError());
    QVERIFY(fixture.service().waitForExit(10000));
    QCOMPARE(fixture.service().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fixture.service().exitCode(), 0);
    QVERIFY(!fixture.nameHasOwner());
    QVERIFY(fixture.nmcli().runs().isEmpty());
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
}

QTEST_GUILESS_MAIN(LifecycleTest)
#include "tst_lifecycle.moc"
