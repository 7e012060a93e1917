// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "processstats.h"
#include "servicefixture.h"
#include "testaccount.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#ifndef BUSFLOOD_BINARY
#error "BUSFLOOD_BINARY must name the flooding client"
#endif
#ifndef TEST_POLICY_FILE
#error "TEST_POLICY_FILE must name the bus policy configured for the test's greeter"
#endif

// What the service takes from its callers: a backlog the bus hands it at start,
// calls larger than any share, and a greeter that floods it in every shape while
// root calls. It never stops reading the bus, holds a bounded number of calls and
// bytes, refuses each account's excess at once, and never refuses, drops or
// keeps waiting a call of root's because of the greeter's.
class AdmissionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backlogAtStartIsServedInOrderOrRefused_data();
    void backlogAtStartIsServedInOrderOrRefused();
    void longArgumentsAreNotHeld_data();
    void longArgumentsAreNotHeld();
    void rootIsServedWhileTheGreeterFloods();
    void rootIsNeverRefusedOrDropped_data();
    void rootIsNeverRefusedOrDropped();
    void rootRunsNextAfterTheRunInProgress();
    void everyCallBeforeTheExitIsAnswered();
    void unaskedCallsGetNoReply_data();
    void unaskedCallsGetNoReply();
};

namespace {

const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
#ifdef SERVICE_UNDER_VALGRIND
const int ReplyBoundMs = 300000;
// Memcheck takes some twenty times as long for each message.
const long FloodCalls = 20000;
#else
const int ReplyBoundMs = 60000;
const long FloodCalls = 200000;
#endif

QDBusMessage serviceCall(const QString &member, const QVariantList &arguments = {},
                         const QString &interface = ServiceFixture::Interface)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        ServiceFixture::ServiceName, ServiceFixture::ObjectPath, interface, member);
    message.setArguments(arguments);
    return message;
}

QDBusMessage ping()
{
    return serviceCall(QStringLiteral("Ping"), {}, QStringLiteral("org.freedesktop.DBus.Peer"));
}

// Holds the main thread in a run of nmcli that lasts until endHungNmcli(); the
// caller checks that it started.
QDBusPendingCall hangNmcli(ServiceFixture &fixture)
{
    fixture.nmcli().setDelayMs(600000);
    QDBusPendingCall hung = fixture.client().asyncCall(
        serviceCall(QStringLiteral("nmConnDelete"), {QStringLiteral("hung")}), 600000);
    QElapsedTimer started;
    started.start();
    while (fixture.nmcli().runs().size() != 1 && started.elapsed() < 30000)
        QThread::msleep(10);
    return hung;
}

// Ends the hung run; the runs after it take no time. The delay stays until then,
// since a run is recorded before it reads its delay.
bool endHungNmcli(ServiceFixture &fixture)
{
    fixture.nmcli().setDelayMs(0);
    return killChildProcesses(pid_t(fixture.service().pid()));
}

} // namespace

void AdmissionTest::initTestCase()
{
    const QString accounts = ensureTestAccounts({QStringLiteral(TEST_GREETER_USER)});
    QVERIFY2(accounts.isEmpty(), qPrintable(accounts));
}

void AdmissionTest::backlogAtStartIsServedInOrderOrRefused_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::newRow("small calls") << 16;
    QTest::newRow("20 KiB calls") << 20 * 1024;
}

// As on the system bus: calls queued for the name before the service runs, as
// many as one connection may have waiting (128), start it, and reach it at once.
void AdmissionTest::backlogAtStartIsServedInOrderOrRefused()
{
    QFETCH(int, nameBytes);
    const int Calls = 128;
    ServiceFixture fixture;
    const QString failure = fixture.startOnDemand();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QList<QDBusPendingCall> calls;
    for (int sequence = 0; sequence < Calls; ++sequence) {
        QString name = QStringLiteral("backlog-%1-").arg(sequence, 3, 10, QLatin1Char('0'));
        name += QString(nameBytes - name.size(), QLatin1Char('x'));
        calls.append(fixture.client().asyncCall(
            serviceCall(QStringLiteral("zorvo_network_get_autoconnect"), {name}), ReplyBoundMs));
    }
    QStringList answered;
    int refused = 0;
    for (int sequence = 0; sequence < Calls; ++sequence) {
        QDBusPendingCall &call = calls[sequence];
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            answered.append(QStringLiteral("backlog-%1-").arg(sequence, 3, 10, QLatin1Char('0')));
        else if (reply.errorName() == LimitsExceeded)
            ++refused;
        else
            QFAIL(qPrintable(QStringLiteral("call %1: %2 %3")
                                 .arg(sequence)
                                 .arg(reply.errorName(), reply.errorMessage())));
    }
    QVERIFY(!answered.isEmpty());

    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    QVERIFY2(pinged.type() == QDBusMessage::ReplyMessage, qPrintable(pinged.errorMessage()));
    const QDBusMessage switched = fixture.client().call(
        serviceCall(QStringLiteral("nmNetworkSwitch"), {true}), QDBus::Block, ReplyBoundMs);
    QVERIFY2(switched.type() == QDBusMessage::ReplyMessage, qPrintable(switched.errorMessage()));

    // The answered calls ran, in the order sent, and nothing else did.
    const QList<NmcliRun> runs = fixture.nmcli().runs();
    QCOMPARE(runs.size(), answered.size() + 1);
    for (int index = 0; index < answered.size(); ++index)
        QVERIFY2(runs.at(index).arguments.value(2).startsWith(answered.at(index).toUtf8()),
                 qPrintable(QStringLiteral("run %1 is not %2").arg(index).arg(answered.at(index))));
    QCOMPARE(runs.last().arguments, (QList<QByteArray>{"networking", "on"}));
    qInfo("backlog of %d calls at start: %d answered, %d refused", Calls, int(answered.size()),
          refused);
}

void AdmissionTest::longArgumentsAreNotHeld_data()
{
    QTest::addColumn<bool>("nmcliHung");
    QTest::newRow("nmcli free") << false;
    QTest::newRow("nmcli hung") << true;
}

// Calls of 30 MiB, near the largest message the bus passes (32 MiB), no-reply
// and ordinary ones: the service lets each go once it has read it.
void AdmissionTest::longArgumentsAreNotHeld()
{
    QFETCH(bool, nmcliHung);
    const int Bytes = 30 * 1024 * 1024;
    const int NoReplyCalls = 6;
    const int OrdinaryCalls = 2;

    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    const pid_t pid = pid_t(fixture.service().pid());
    const ProcessMemory before = processMemory(pid);
    std::optional<QDBusPendingCall> hung;
    if (nmcliHung)
        hung = hangNmcli(fixture);
    QCOMPARE(fixture.nmcli().runs().size(), nmcliHung ? 1 : 0);

    const QString huge(Bytes, QLatin1Char('h'));
    QList<QDBusPendingCall> ordinary;
    for (int call = 0; call < NoReplyCalls; ++call)
        QVERIFY(fixture.client().send(serviceCall(QStringLiteral("nmConnDelete"), {huge})));
    for (int call = 0; call < OrdinaryCalls; ++call)
        ordinary.append(fixture.client().asyncCall(
            serviceCall(QStringLiteral("zorvo_network_del_ethernet_con"), {huge}), ReplyBoundMs));
    // Larger than any account's share: refused as they come.
    for (QDBusPendingCall &call : ordinary) {
        call.waitForFinished();
        QCOMPARE(call.reply().errorName(), LimitsExceeded);
    }
    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    QVERIFY(pinged.type() == QDBusMessage::ReplyMessage);
    if (hung) {
        QVERIFY2(!hung->isFinished(), "answered only once the earlier run had ended");
        QVERIFY(endHungNmcli(fixture));
        hung->waitForFinished();
    }
    const ProcessMemory after = processMemory(pid);
    qInfo("30 MiB calls: VmHWM %ld KiB at start, %ld KiB after; VmRSS %ld KiB at start, %ld KiB "
          "after",
          before.peakKiB, after.peakKiB, before.residentKiB, after.residentKiB);
    QCOMPARE(fixture.nmcli().runs().size(), nmcliHung ? 1 : 0);
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    const long PeakGrowthBoundKiB = 160 * 1024;
    const long ResidentGrowthBoundKiB = 16 * 1024;
    QVERIFY2(
        after.peakKiB - before.peakKiB <= PeakGrowthBoundKiB,
        qPrintable(QStringLiteral("VmHWM grew by %1 KiB").arg(after.peakKiB - before.peakKiB)));
    QVERIFY2(
        after.residentKiB - before.residentKiB <= ResidentGrowthBoundKiB,
        qPrintable(
            QStringLiteral("VmRSS grew by %1 KiB").arg(after.residentKiB - before.residentKiB)));
#endif
}

namespace {

struct FloodOutcome
{
    long sent = -1;
    long answered = -1;
    long refused = -1;
    long failed = -1;
};

// busflood under `account`, in the background.
void startFlood(QProcess &flood, const TestAccount &account, const QString &address,
                const QStringList &arguments)
{
    const QStringList command =
        runAsAccount(account) + QStringList{QStringLiteral(BUSFLOOD_BINARY), address} + arguments;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(command.first(), command.mid(1));
}

FloodOutcome floodOutcome(QProcess &flood)
{
    FloodOutcome outcome;
    if ((flood.state() != QProcess::NotRunning && !flood.waitForFinished(600000)) ||
        flood.exitCode() != 0)
        return outcome;
    static const QRegularExpression line(
        QStringLiteral("^sent (\\d+) answered (\\d+) refused (\\d+) failed (\\d+)"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        line.match(QString::fromUtf8(flood.readAllStandardOutput()));
    if (match.hasMatch())
        outcome = {match.captured(1).toLong(), match.captured(2).toLong(),
                   match.captured(3).toLong(), match.captured(4).toLong()};
    return outcome;
}

} // namespace

namespace {

// As the tools call, a connection of their own for the one call: one that wants
// its reply as gdbus calls; one that wants none with busctl, which leaves at once.
QDBusMessage toolCall(const QString &address, const QDBusMessage &call, bool wantsReply)
{
    if (!wantsReply) {
        QStringList command{QStringLiteral("--address=") + address,
                            QStringLiteral("call"),
                            QStringLiteral("--expect-reply=no"),
                            call.service(),
                            call.path(),
                            call.interface(),
                            call.member(),
                            QString(call.arguments().size(), QLatin1Char('s'))};
        for (const QVariant &argument : call.arguments())
            command.append(argument.toString());
        QProcess busctl;
        busctl.start(QStringLiteral("busctl"), command);
        busctl.waitForFinished(ReplyBoundMs);
        return QDBusMessage();
    }
    static int connections = 0;
    const QString name = QStringLiteral("tool-%1").arg(connections++);
    QDBusMessage reply =
        QDBusConnection::connectToBus(address, name).call(call, QDBus::Block, ReplyBoundMs);
    QDBusConnection::disconnectFromBus(name);
    return reply;
}

// How many of nmcli's runs name a profile that starts with `prefix`.
int runsNaming(const QList<NmcliRun> &runs, const QByteArray &prefix)
{
    return int(std::count_if(runs.begin(), runs.end(), [&prefix](const NmcliRun &run) {
        return run.arguments.value(2).startsWith(prefix);
    }));
}

enum class GreeterShape {
    ChurnedConnections,
    BacklogBeforeTheServiceReads,
    GoneCallersWithNmcliHung
};

// Whether `flood` has sent all its calls (but for churn and leave).
bool waitUntilQueued(QProcess &flood)
{
    while (!flood.canReadLine()) {
        if (!flood.waitForReadyRead(30000))
            return false;
    }
    return flood.readLine().startsWith("queued");
}

} // namespace

Q_DECLARE_METATYPE(GreeterShape)

// The greeter account floods the service over many connections, with no-reply
// and ordinary calls, while nmcli hangs: root's Ping and introspection are
// answered meanwhile, root's own call is taken and carried out once nmcli is
// free, and the greeter's excess is refused at once.
void AdmissionTest::rootIsServedWhileTheGreeterFloods()
{
    ServiceFixture fixture(QStringLiteral(TEST_POLICY_FILE), TestBus::Socket::Abstract);
    fixture.setBusLogFile(fixture.directory() + QStringLiteral("/dbus-daemon.log"));
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    TestAccount greeter;
    QVERIFY(lookUpAccount(QStringLiteral(TEST_GREETER_USER), greeter));
    QDBusPendingCall hung = hangNmcli(fixture);
    QCOMPARE(fixture.nmcli().runs().size(), 1);

    const QString address = fixture.bus().address();
    const QString path = ServiceFixture::ObjectPath;
    const QString interface = ServiceFixture::Interface;
    QProcess noReplyFlood;
    startFlood(noReplyFlood, greeter, address,
               {QStringLiteral("32"), QString::number(FloodCalls), QStringLiteral("noreply"), path,
                interface, QStringLiteral("nmConnDelete"), QStringLiteral("1"),
                QStringLiteral("100")});
    QProcess ordinaryFlood;
    startFlood(ordinaryFlood, greeter, address,
               {QStringLiteral("16"), QStringLiteral("8000"), QStringLiteral("reply"), path,
                interface, QStringLiteral("nmConnDelete"), QStringLiteral("1"),
                QStringLiteral("100")});
    QVERIFY(noReplyFlood.waitForStarted() && ordinaryFlood.waitForStarted());
    // The greeter's calls take their places first.
    QThread::msleep(500);

    QElapsedTimer timer;
    timer.start();
    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    const qint64 pingMs = timer.restart();
    QVERIFY2(pinged.type() == QDBusMessage::ReplyMessage, qPrintable(pinged.errorMessage()));
    const QDBusMessage introspected =
        fixture.client().call(serviceCall(QStringLiteral("Introspect"), {},
                                          QStringLiteral("org.freedesktop.DBus.Introspectable")),
                              QDBus::Block, ReplyBoundMs);
    const qint64 introspectMs = timer.elapsed();
    QVERIFY2(introspected.type() == QDBusMessage::ReplyMessage,
             qPrintable(introspected.errorMessage()));
    QDBusPendingCall rootCall =
        fixture.client().asyncCall(serviceCall(QStringLiteral("nmNetworkSwitch"), {true}), 600000);

    const FloodOutcome noReply = floodOutcome(noReplyFlood);
    QVERIFY2(noReply.sent == FloodCalls, "the no-reply flood did not end");
    QVERIFY(!hung.isFinished());
    QVERIFY(endHungNmcli(fixture));
    hung.waitForFinished();
    const FloodOutcome ordinary = floodOutcome(ordinaryFlood);
    QVERIFY2(ordinary.sent == 8000, "the ordinary flood did not end");
    QCOMPARE(ordinary.failed, 0L);
    QVERIFY(ordinary.refused > 0);
    rootCall.waitForFinished();
    QVERIFY2(rootCall.reply().type() == QDBusMessage::ReplyMessage,
             qPrintable(rootCall.reply().errorName() + QLatin1Char(' ') +
                        rootCall.reply().errorMessage()));
    qInfo("greeter flood with nmcli hung: root's Ping %lld ms, Introspect %lld ms; the greeter's "
          "ordinary calls: %ld answered, %ld refused",
          pingMs, introspectMs, ordinary.answered, ordinary.refused);
}

void AdmissionTest::rootIsNeverRefusedOrDropped_data()
{
    QTest::addColumn<GreeterShape>("shape");
    // Twelve processes, each opening connection after connection (900 in all,
    // most of them newer than root's own), each pipelining 16 calls; root calls
    // as the tools do, a new connection for each call, and on its own connection.
    QTest::newRow("churned connections, pipelined first calls") << GreeterShape::ChurnedConnections;
    // The greeter's 32 calls, then root's, reach the service before it reads any
    // of them, as when they start it.
    QTest::newRow("backlog before the service reads") << GreeterShape::BacklogBeforeTheServiceReads;
    // nmcli hangs; the greeter holds all its places and more through connections
    // that leave at once; root sends calls that want no reply and leaves at once,
    // all before the service reads any of it.
    QTest::newRow("gone callers, nmcli hung") << GreeterShape::GoneCallersWithNmcliHung;
}

// Whatever the greeter sends, every call of root's is taken and carried out.
void AdmissionTest::rootIsNeverRefusedOrDropped()
{
    QFETCH(GreeterShape, shape);
    ServiceFixture fixture(QStringLiteral(TEST_POLICY_FILE), TestBus::Socket::Abstract);
    fixture.setBusLogFile(fixture.directory() + QStringLiteral("/dbus-daemon.log"));
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TestAccount greeter;
    QVERIFY(lookUpAccount(QStringLiteral(TEST_GREETER_USER), greeter));
    const QString address = fixture.bus().address();
    const QStringList floodCall{ServiceFixture::ObjectPath, ServiceFixture::Interface,
                                QStringLiteral("nmConnDelete"), QStringLiteral("1"),
                                QStringLiteral("100")};
    // Root's own connection is named before the greeter starts.
    QVERIFY(fixture.call(QStringLiteral("zorvo_network_get_autoconnect"), {QStringLiteral("x")})
                .type() == QDBusMessage::ReplyMessage);
    fixture.clearRecords();

    std::optional<QDBusPendingCall> hung;
    std::vector<std::unique_ptr<QProcess>> floods;
    const auto flood = [&](const QStringList &arguments) {
        floods.push_back(std::make_unique<QProcess>());
        startFlood(*floods.back(), greeter, address, arguments + floodCall);
        return floods.back()->waitForStarted();
    };
    int rootCalls = 0;
    int refused = 0;
    int failed = 0;
    bool wantsReply = true;
    if (shape == GreeterShape::ChurnedConnections) {
        for (int process = 0; process < 12; ++process)
            QVERIFY(
                flood({QStringLiteral("16"), QStringLiteral("10000000"), QStringLiteral("churn")}));
        // Beyond the 1,024 connections the service once remembered.
        for (int process = 0; process < 2; ++process)
            QVERIFY(flood({QStringLiteral("1"), QStringLiteral("600"), QStringLiteral("leave")}));
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 10000) {
            const QDBusMessage reply =
                toolCall(address,
                         serviceCall(QStringLiteral("nmConnDelete"),
                                     {QStringLiteral("root-%1").arg(rootCalls++)}),
                         true);
            if (reply.errorName() == LimitsExceeded)
                ++refused;
            else if (reply.type() != QDBusMessage::ReplyMessage)
                ++failed;
            QThread::msleep(50);
        }
        // The churning floods go on until they are stopped.
        for (int process = 0; process < 12; ++process) {
            floods.at(size_t(process))->kill();
            QVERIFY(floods.at(size_t(process))->waitForFinished(30000));
        }
        floods.erase(floods.begin(), floods.begin() + 12);
        for (int more = 0; more < 4; ++more, ++rootCalls) {
            const QDBusMessage reply = fixture.call(QStringLiteral("nmConnDelete"),
                                                    {QStringLiteral("root-%1").arg(rootCalls)});
            if (reply.errorName() == LimitsExceeded)
                ++refused;
            else if (reply.type() != QDBusMessage::ReplyMessage)
                ++failed;
        }
    } else if (shape == GreeterShape::BacklogBeforeTheServiceReads) {
        const pid_t pid = pid_t(fixture.service().pid());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QVERIFY(flood({QStringLiteral("1"), QStringLiteral("32"), QStringLiteral("reply")}));
        QVERIFY(waitUntilQueued(*floods.back()));
        const QString name = QStringLiteral("root-backlog");
        const QDBusConnection tool = QDBusConnection::connectToBus(address, name);
        QDBusPendingCall reply =
            tool.asyncCall(serviceCall(QStringLiteral("nmConnDelete"),
                                       {QStringLiteral("root-%1").arg(rootCalls++)}),
                           ReplyBoundMs);
        QVERIFY(tool.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("GetId")),
                          QDBus::Block, ReplyBoundMs)
                    .type() == QDBusMessage::ReplyMessage);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        reply.waitForFinished();
        if (reply.reply().errorName() == LimitsExceeded)
            ++refused;
        else if (reply.reply().type() != QDBusMessage::ReplyMessage)
            ++failed;
        QDBusConnection::disconnectFromBus(name);
    } else {
        // All of it reaches the service before it reads any, so that root's
        // connections have gone before the bus can say whose they were.
        wantsReply = false;
        hung = hangNmcli(fixture);
        QCOMPARE(fixture.nmcli().runs().size(), 1);
        const pid_t pid = pid_t(fixture.service().pid());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QVERIFY(flood({QStringLiteral("32"), QStringLiteral("64"), QStringLiteral("reply")}));
        QVERIFY(waitUntilQueued(*floods.back()));
        QVERIFY(flood({QStringLiteral("1"), QStringLiteral("32"), QStringLiteral("leave")}));
        QVERIFY(floods.back()->waitForFinished(60000));
        for (; rootCalls < 10; ++rootCalls)
            toolCall(address,
                     serviceCall(QStringLiteral("nmConnDelete"),
                                 {QStringLiteral("root-%1").arg(rootCalls)}),
                     false);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(endHungNmcli(fixture));
        hung->waitForFinished();
    }
    for (const std::unique_ptr<QProcess> &process : floods) {
        const FloodOutcome outcome = floodOutcome(*process);
        QVERIFY2(outcome.sent > 0,
                 qPrintable(QStringLiteral("a greeter flood did not end: exit code %1, %2")
                                .arg(process->exitCode())
                                .arg(QString::fromUtf8(process->readAllStandardError()))));
        qInfo("greeter: %ld sent, %ld answered, %ld refused, %ld failed", outcome.sent,
              outcome.answered, outcome.refused, outcome.failed);
    }
    // Every call of root's reaches nmcli, those that wanted no reply too; those
    // the bus could not name run in turn with the greeter's.
    const QDBusMessage last =
        fixture.call(QStringLiteral("nmConnDelete"), {QStringLiteral("root-%1").arg(rootCalls++)});
    QVERIFY2(last.type() == QDBusMessage::ReplyMessage, qPrintable(last.errorMessage()));
    QElapsedTimer waited;
    waited.start();
    while (runsNaming(fixture.nmcli().runs(), "root-") < rootCalls && waited.elapsed() < 30000)
        QThread::msleep(50);
    const int carriedOut = runsNaming(fixture.nmcli().runs(), "root-");
    qInfo("greeter shape: root's %d calls%s: %d refused, %d failed, %d carried out", rootCalls,
          wantsReply ? "" : " (no reply wanted)", refused, failed, carriedOut);
    QCOMPARE(refused, 0);
    QCOMPARE(failed, 0);
    QCOMPARE(carriedOut, rootCalls);
}

// nmcli hangs in a greeter call while the greeter holds calls behind it: root's
// call, taken after them, runs next, right after the run in progress.
void AdmissionTest::rootRunsNextAfterTheRunInProgress()
{
    ServiceFixture fixture(QStringLiteral(TEST_POLICY_FILE), TestBus::Socket::Abstract);
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    TestAccount greeter;
    QVERIFY(lookUpAccount(QStringLiteral(TEST_GREETER_USER), greeter));
    fixture.nmcli().setDelayMs(600000);
    QProcess held;
    startFlood(held, greeter, fixture.bus().address(),
               {QStringLiteral("16"), QStringLiteral("16"), QStringLiteral("reply"),
                ServiceFixture::ObjectPath, ServiceFixture::Interface,
                QStringLiteral("nmConnDelete"), QStringLiteral("1"), QStringLiteral("100")});
    QVERIFY(held.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 30000);
    // The greeter's other 15 calls are taken by now.
    QThread::msleep(1000);
    QDBusPendingCall root = fixture.client().asyncCall(
        serviceCall(QStringLiteral("nmConnDelete"), {QStringLiteral("root-next")}), ReplyBoundMs);
    QThread::msleep(200);
    QVERIFY(!root.isFinished());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(endHungNmcli(fixture));
    root.waitForFinished();
    const qint64 waitedMs = waited.elapsed();
    QVERIFY2(root.reply().type() == QDBusMessage::ReplyMessage,
             qPrintable(root.reply().errorMessage()));
    const FloodOutcome outcome = floodOutcome(held);
    QCOMPARE(outcome.sent, 16L);
    const QList<NmcliRun> runs = fixture.nmcli().runs();
    QVERIFY(runs.size() >= 2);
    qInfo("root's call behind 15 held greeter calls: answered %lld ms after the run in progress "
          "ended; it was run %d of %d",
          waitedMs,
          int(std::find_if(
                  runs.begin(), runs.end(),
                  [](const NmcliRun &run) { return run.arguments.value(2) == "root-next"; }) -
              runs.begin()) +
              1,
          int(runs.size()));
    QCOMPARE(runs.at(1).arguments.value(2), QByteArray("root-next"));
}

// New connections each send a call and make sure the daemon has passed it on;
// then root's connection, named long before, sends exitGreeterHelp: every one of
// those calls is carried out and answered before the service exits.
void AdmissionTest::everyCallBeforeTheExitIsAnswered()
{
    const int Connections = 8;
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    QVERIFY(fixture.call(QStringLiteral("zorvo_network_get_autoconnect"), {QStringLiteral("x")})
                .type() == QDBusMessage::ReplyMessage);
    const QDBusMessage getId = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The service stands still while the connections come, call and make sure
    // the daemon has passed their calls on, and while the exit follows: it reads
    // the exit before the bus can have said whose the earlier calls are.
    const pid_t pid = pid_t(fixture.service().pid());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QStringList names;
    QList<QDBusPendingCall> calls;
    for (int index = 0; index < Connections; ++index) {
        names.append(QStringLiteral("early-%1").arg(index));
        const QDBusConnection early =
            QDBusConnection::connectToBus(fixture.bus().address(), names.last());
        calls.append(early.asyncCall(serviceCall(QStringLiteral("nmConnDelete"), {names.last()}),
                                     ReplyBoundMs));
        QVERIFY(early.call(getId, QDBus::Block, ReplyBoundMs).type() == QDBusMessage::ReplyMessage);
    }
    QVERIFY(fixture.client().send(serviceCall(QStringLiteral("exitGreeterHelp"))));
    QVERIFY(fixture.client().call(getId, QDBus::Block, ReplyBoundMs).type() ==
            QDBusMessage::ReplyMessage);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    int answered = 0;
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        answered += call.reply().type() == QDBusMessage::ReplyMessage ? 1 : 0;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.nameHasOwner(), 30000);
    const int carriedOut = runsNaming(fixture.nmcli().runs(), "early-");
    qInfo("calls before the exit: %d answered, %d carried out of %d", answered, carriedOut,
          Connections);
    for (const QString &name : names)
        QDBusConnection::disconnectFromBus(name);
    QCOMPARE(answered, Connections);
    QCOMPARE(carriedOut, Connections);
}

void AdmissionTest::unaskedCallsGetNoReply_data()
{
    const QString path = ServiceFixture::ObjectPath;
    const QString ours = ServiceFixture::Interface;
    QTest::addColumn<QStringList>("call"); // path, interface, member, strings
    QTest::newRow("Introspect") << QStringList{
        path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"),
        QStringLiteral("0")};
    QTest::newRow("unknown method")
        << QStringList{path, ours, QStringLiteral("nmConnDelet"), QStringLiteral("1")};
    QTest::newRow("wrong signature")
        << QStringList{path, ours, QStringLiteral("execConnWifiPWD"), QStringLiteral("1")};
    QTest::newRow("unknown interface")
        << QStringList{path, QStringLiteral("org.greeter.other"), QStringLiteral("nmConnDelete"),
                       QStringLiteral("1")};
    QTest::newRow("unknown path") << QStringList{QStringLiteral("/org/greeter/nm/x"), ours,
                                                 QStringLiteral("nmConnDelete"),
                                                 QStringLiteral("1")};
    QTest::newRow("Properties") << QStringList{path,
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("GetAll"), QStringLiteral("1")};
    QTest::newRow("Peer") << QStringList{path, QStringLiteral("org.freedesktop.DBus.Peer"),
                                         QStringLiteral("Ping"), QStringLiteral("0")};
}

// Whoever would build the reply, QtDBus, the bus library or the service, a call
// that asked for none gets none: the daemon would refuse it, and a flood of such
// replies would pile up in the service faster than the daemon takes them.
void AdmissionTest::unaskedCallsGetNoReply()
{
    QFETCH(QStringList, call);
    const QString Calls = QString::number(FloodCalls);
    ServiceFixture fixture;
    const QString busLog = fixture.directory() + QStringLiteral("/dbus-daemon.log");
    fixture.setBusLogFile(busLog);
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const pid_t pid = pid_t(fixture.service().pid());
    const long peakBefore = processMemory(pid).peakKiB;

    TestAccount root;
    QVERIFY(lookUpAccount(QStringLiteral("root"), root));
    QProcess flood;
    startFlood(flood, root, fixture.bus().address(),
               QStringList{QStringLiteral("16"), Calls, QStringLiteral("noreply")} + call);
    const FloodOutcome outcome = floodOutcome(flood);
    QCOMPARE(outcome.sent, Calls.toLong());
    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    QVERIFY2(pinged.type() == QDBusMessage::ReplyMessage, qPrintable(pinged.errorMessage()));
    const long peakAfter = processMemory(pid).peakKiB;

    QFile log(busLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const int rejected = int(log.readAll().count("Rejected send message"));
    qInfo("%s no-reply calls: VmHWM %ld KiB at start, %ld KiB after; %d rejected replies",
          qPrintable(Calls), peakBefore, peakAfter, rejected);
    QCOMPARE(rejected, 0);
    QCOMPARE(fixture.nmcli().runs().size(), 0);
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    const long PeakGrowthBoundKiB = 64 * 1024;
    QVERIFY2(peakAfter - peakBefore <= PeakGrowthBoundKiB,
             qPrintable(QStringLiteral("VmHWM grew by %1 KiB").arg(peakAfter - peakBefore)));
#endif
}

QTEST_GUILESS_MAIN(AdmissionTest)
#include "tst_admission.moc"
