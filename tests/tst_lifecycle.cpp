// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

// Start-up and shut-down of the real service on a private bus.
class LifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceLeavesTheFirstServing();
    void withoutBusExitsQuietly();
    void commandLineIsIgnored_data();
    void commandLineIsIgnored();
    void missingLocaleChangesNothing_data();
    void missingLocaleChangesNothing();
    void exitEndsWithoutReplyAndReleasesTheName();
    void exitDeliversEveryEarlierReply();
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    void threadThatCannotStartEndsTheServiceQuietly();
#endif
};

namespace {

// Keeps the service's bus connection busy writing: clients that each keep a
// window of introspection calls going, on threads of their own, until stopped.
class IntrospectionLoad
{
public:
    // The threads keep a pointer to this object, so it must stay where it was built until they are
    // joined. Address and index are copied into each thread.
    IntrospectionLoad(const QString &address, int clients)
    {
        for (int index = 0; index < clients; ++index)
            threads_.emplace_back([this, address, index] { introspect(address, index); });
    }
    ~IntrospectionLoad()
    {
        // The flag has to be set before the joins, or the threads would never leave their loops. A
        // join then lasts until that thread's open calls are answered or have timed out. A load
        // declared after the fixture is destroyed before it, so the bus is still there while the
        // threads drain.
        stop_ = true;
        for (std::thread &thread : threads_)
            thread.join();
    }

private:
    // Below the daemon's 128 pending replies per connection.
    static constexpr int Window = 120;

    void introspect(const QString &address, int index)
    {
        // Connection names are shared by the whole process, so each thread needs its own; with an
        // equal name two threads would get the same connection and the same limit on open calls.
        const QString name = QStringLiteral("introspection-load-%1").arg(index);
        {
            // The inner block ends the life of this handle and of the pending calls before the
            // name is given up below. A connection is closed only when its last reference is gone.
            QDBusConnection connection = QDBusConnection::connectToBus(address, name);
            const QDBusMessage call = QDBusMessage::createMethodCall(
                ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                QStringLiteral("org.freedesktop.DBus.Introspectable"),
                QStringLiteral("Introspect"));
            std::deque<QDBusPendingCall> window;
            // A lost bus also ends the loop. If just the service goes away, calls come back as
            // errors and the loop runs on until it is stopped.
            while (!stop_ && connection.isConnected()) {
                // The first pass sends 120 calls. After that one answer is taken and one new call
                // is sent per pass, so the number in flight moves between 119 and 120.
                while (int(window.size()) < Window)
                    window.push_back(connection.asyncCall(call, 10000));
                window.front().waitForFinished();
                window.pop_front();
            }
            // When the loop is stopped, up to 119 calls are still open; they are waited for so
            // that the connection isn't dropped with answers under way.
            for (QDBusPendingCall &pending : window)
                pending.waitForFinished();
        }
        QDBusConnection::disconnectFromBus(name);
    }

    // Written by the destroying thread and read by the workers without a lock, hence atomic.
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace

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
    QCOMPARE(second.allStderr(), SandboxedService::qtStartStderr(setup));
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
    QCOMPARE(orphan.allStderr(), SandboxedService::qtStartStderr(setup));
    QVERIFY(fixture.syslog().take().isEmpty());
}

void LifecycleTest::commandLineIsIgnored_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Options that many programs answer by printing something and leaving. If the service did so,
    // it would not be there for the call in the test.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("version") << QStringList{QStringLiteral("-v"), QStringLiteral("--version")};
    QTest::newRow("unknown options")
        << QStringList{QStringLiteral("--system=no"), QStringLiteral("-x"), QStringLiteral("a b")};
    // A null string reaches the process as an argument of length zero, which is different from
    // passing no argument.
    QTest::newRow("empty argument") << QStringList{QString()};
}

void LifecycleTest::commandLineIsIgnored()
{
    QFETCH(QStringList, arguments);
    ServiceFixture fixture;
    const QString failure = fixture.start(arguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    // Ignoring the arguments means serving as usual: the call is answered, nmcli runs once and no
    // complaint about an option appears on stderr.
    QCOMPARE(fixture.call(QStringLiteral("nmNetworkSwitch"), {false}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(fixture.nmcli().runs().size(), 1);
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
}

void LifecycleTest::missingLocaleChangesNothing_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("locale");
    // Newer Qt 6 says on stderr that it switched to a UTF-8 locale instead; the
    // unit discards stderr, so that notice goes nowhere.
    QTest::newRow("LANG") << QStringLiteral("LANG") << QStringLiteral("xx_XX.UTF-8");
    QTest::newRow("LC_ALL") << QStringLiteral("LC_ALL") << QStringLiteral("xx_XX.UTF-8");
    QTest::newRow("LC_ALL, not UTF-8") << QStringLiteral("LC_ALL") << QStringLiteral("xx_XX");
}

void LifecycleTest::missingLocaleChangesNothing()
{
    QFETCH(QString, variable);
    QFETCH(QString, locale);
    ServiceFixture fixture;
    fixture.setServiceVariable(variable, locale);
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(fixture.service().takeStderr(),
             SandboxedService::qtStartStderr(fixture.serviceSetup()));
    fixture.clearRecords();

    QCOMPARE(fixture.call(QStringLiteral("nmWifiSwitch"), {true}).type(),
             QDBusMessage::ReplyMessage);
    const QList<NmcliRun> runs = fixture.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, utf8Arguments({QStringLiteral("radio"), QStringLiteral("wifi"),
                                                    QStringLiteral("on")}));
    QVERIFY(fixture.syslog().take().isEmpty());
    QCOMPARE(fixture.service().takeStderr(), QByteArray());

    const QString method = QStringLiteral("execConnWifiPWD");
    fixture.nmcli().fail(NmcliFailure::ExitCode1);
    const QDBusMessage reply = fixture.call(method, {QStringLiteral("Net"), QStringLiteral("pw")});
    QCOMPARE(reply.arguments(), QVariantList{false});
    QCOMPARE(describeSyslog(fixture.syslog().take()),
             QStringList{failureLine(QStringLiteral("device wifi connect"), method)});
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
    // Both calls go out on one connection before either is waited for. The bus keeps the order of
    // messages between two connections, so the exit is handled first with the other call behind
    // it.
    QDBusPendingCall exitReply = fixture.client().asyncCall(exitCall, 30000);
    QDBusPendingCall queuedReply = fixture.client().asyncCall(queuedCall, 30000);
    exitReply.waitForFinished();
    queuedReply.waitForFinished();

    QVERIFY(exitReply.isError());
    // The bus daemon sends this error on behalf of a service that leaves the bus with a call still
    // open.
    QCOMPARE(exitReply.error().type(), QDBusError::NoReply);
    // The kind of error is left open: it depends on whether the call reached the service before it
    // left or found the name already without an owner.
    QVERIFY(queuedReply.isError());
    QVERIFY(fixture.service().waitForExit(10000));
    QCOMPARE(fixture.service().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fixture.service().exitCode(), 0);
    QVERIFY(!fixture.nameHasOwner());
    // No run means that the queued nmWifiSwitch was dropped together with the process and not
    // worked off during the shutdown.
    QVERIFY(fixture.nmcli().runs().isEmpty());
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
}

void LifecycleTest::exitDeliversEveryEarlierReply()
{
    // The service holds 16 calls of one account at once: the slow one, these and
    // the exit.
    const int queuedCalls = 14;
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();

    // The calls wait behind a slow one, so that the exit comes while their replies
    // are still being written, behind the answers to the introspection load.
    fixture.nmcli().setDelayMs(1500);
    QList<QDBusPendingCall> earlier;
    const auto switchCall = [] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
            QStringLiteral("nmWifiSwitch"));
        call.setArguments({true});
        return call;
    };
    earlier.append(fixture.client().asyncCall(switchCall(), 30000));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 10000);
    fixture.nmcli().setDelayMs(0);
    // Fewer clients leave the service's socket room enough to take every reply at
    // once, most of the time.
    const IntrospectionLoad load(fixture.bus().address(), 16);
    for (int call = 0; call < queuedCalls; ++call)
        earlier.append(fixture.client().asyncCall(switchCall(), 30000));
    QVERIFY(fixture.client().send(QDBusMessage::createMethodCall(
        ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
        QStringLiteral("exitGreeterHelp"))));

    QVERIFY(fixture.service().waitForExit(20000));
    QCOMPARE(fixture.service().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fixture.service().exitCode(), 0);
    QCOMPARE(fixture.nmcli().runs().size(), queuedCalls + 1);
    int answered = 0;
    for (QDBusPendingCall &call : earlier) {
        call.waitForFinished();
        if (call.reply().type() == QDBusMessage::ReplyMessage)
            ++answered;
        else
            qWarning("%s", qPrintable(call.error().message()));
    }
    QCOMPARE(answered, queuedCalls + 1);
    QCOMPARE(fixture.service().takeStderr(), QByteArray());
}

#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
// Under a low address-space limit QtDBus cannot start the thread it reads the bus
// on: the service must end, with status 0 as for every end of its own, and not
// wait for that thread for ever. The instrumented builds need far more address
// space than any such limit leaves.
void LifecycleTest::threadThatCannotStartEndsTheServiceQuietly()
{
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.service().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.nameHasOwner(), 10000);

    // From a limit the service serves under down to one its libraries cannot even
    // load under: somewhere between, only the thread fails.
    int quietEnds = 0;
    for (long megabytes = 200; megabytes >= 20; megabytes -= 10) {
        QProcess service;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), fixture.bus().address());
        environment.insert(QStringLiteral("PATH"), fixture.nmcli().binDirectory());
        service.setProcessEnvironment(environment);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QStringLiteral("prlimit"),
                      {QStringLiteral("--as=%1").arg(megabytes * 1024 * 1024),
                       QStringLiteral(SERVICE_BINARY)});
        QVERIFY(service.waitForStarted());
        QElapsedTimer started;
        started.start();
        bool serving = false;
        while (!serving && service.state() != QProcess::NotRunning && started.elapsed() < 20000) {
            serving = fixture.nameHasOwner();
            service.waitForFinished(20);
        }
        if (serving) {
            service.terminate();
            QVERIFY(service.waitForFinished(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!fixture.nameHasOwner(), 10000);
            continue;
        }
        QVERIFY2(
            service.state() == QProcess::NotRunning,
            qPrintable(
                QStringLiteral("under %1 MB the service neither served nor ended").arg(megabytes)));
        // 127: the dynamic loader could not map a library, before the service ran.
        QVERIFY2(
            service.exitCode() == 0 || service.exitCode() == 127,
            qPrintable(
                QStringLiteral("under %1 MB: exit %2").arg(megabytes).arg(service.exitCode())));
        if (service.exitCode() == 0)
            ++quietEnds;
        else
            break;
    }
    QVERIFY2(quietEnds > 0, "no limit made only the thread fail");
}
#endif

QTEST_GUILESS_MAIN(LifecycleTest)
#include "tst_lifecycle.moc"
