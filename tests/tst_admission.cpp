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
#include <optional>

#ifndef BUSFLOOD_BINARY
#error "BUSFLOOD_BINARY must name the flooding client"
#endif
#ifndef TEST_POLICY_FILE
#error "TEST_POLICY_FILE must name the bus policy configured for the test's greeter"
#endif

// What the service takes from its callers: a backlog the bus hands it at start,
// arguments no run could take, and a greeter that floods it while root calls. It
// never stops reading the bus, holds a bounded number of calls and bytes, and
// refuses each account's excess at once.
class AdmissionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backlogAtStartIsServedInOrderOrRefused_data();
    void backlogAtStartIsServedInOrderOrRefused();
    void argumentNmcliCannotTakeIsAnsweredAtOnce_data();
    void argumentNmcliCannotTakeIsAnsweredAtOnce();
    void longArgumentsAreNotHeld_data();
    void longArgumentsAreNotHeld();
    void rootIsServedWhileTheGreeterFloods();
    void unaskedCallsGetNoReply_data();
    void unaskedCallsGetNoReply();
};

namespace {

const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
// The kernel's limit for one argument, 128 KiB, and then some.
const int TooLongBytes = 200 * 1024;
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

// Holds the main thread in a run of nmcli that lasts until killChildProcesses(); the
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
    fixture.nmcli().setDelayMs(0);
    return hung;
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

void AdmissionTest::argumentNmcliCannotTakeIsAnsweredAtOnce_data()
{
    const QString tooLong(TooLongBytes, QLatin1Char('n'));
    const QString name = QStringLiteral("Office");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariantList>("reply");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("execConnWifiPWD")
        << "execConnWifiPWD" << QVariantList{name, tooLong} << QVariantList{false}
        << QStringList{failureLine(QStringLiteral("device wifi connect"),
                                   QStringLiteral("execConnWifiPWD"))};
    QTest::newRow("execConnWifiHiden")
        << "execConnWifiHiden" << QVariantList{tooLong, name} << QVariantList{}
        << QStringList{failureLine(QStringLiteral("device wifi connect"),
                                   QStringLiteral("execConnWifiHiden"))};
    QTest::newRow("nmConnDelete") << "nmConnDelete" << QVariantList{tooLong} << QVariantList{}
                                  << QStringList{};
    QTest::newRow("zorvo_network_set_manualall")
        << "zorvo_network_set_manualall"
        << QVariantList{name, QStringLiteral("10.0.0.2"), QStringLiteral("24"),
                        QStringLiteral("10.0.0.1"), tooLong}
        << QVariantList{}
        << QStringList{failureLine(QStringLiteral("connection modify"),
                                   QStringLiteral("zorvo_network_set_manualall"))};
    QTest::newRow("zorvo_network_del_ethernet_con")
        << "zorvo_network_del_ethernet_con" << QVariantList{tooLong} << QVariantList{}
        << QStringList{failureLine(QStringLiteral("connection delete"),
                                   QStringLiteral("zorvo_network_del_ethernet_con"))};
    QTest::newRow("zorvo_network_set_autoconnect")
        << "zorvo_network_set_autoconnect" << QVariantList{tooLong, true} << QVariantList{false}
        << QStringList{};
    QTest::newRow("zorvo_network_get_autoconnect")
        << "zorvo_network_get_autoconnect" << QVariantList{tooLong} << QVariantList{false}
        << QStringList{};
}

// A call that could never start nmcli is answered as a run that could not start,
// while the service is still busy with an earlier run: it is never held.
void AdmissionTest::argumentNmcliCannotTakeIsAnsweredAtOnce()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariantList, reply);
    QFETCH(QStringList, logged);
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    QDBusPendingCall hung = hangNmcli(fixture);
    QCOMPARE(fixture.nmcli().runs().size(), 1);

    const QDBusMessage answer =
        fixture.client().call(serviceCall(method, arguments), QDBus::Block, ReplyBoundMs);
    QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    QVERIFY2(!hung.isFinished(), "answered only once the earlier run had ended");
    QCOMPARE(answer.arguments(), reply);
    // Logged before the reply was sent.
    QCOMPARE(describeSyslog(fixture.syslog().take()), logged);

    QVERIFY(killChildProcesses(pid_t(fixture.service().pid())));
    hung.waitForFinished();
    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    QVERIFY(pinged.type() == QDBusMessage::ReplyMessage);
    QCOMPARE(fixture.nmcli().runs().size(), 1);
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
    for (QDBusPendingCall &call : ordinary) {
        call.waitForFinished();
        QVERIFY2(call.reply().type() == QDBusMessage::ReplyMessage,
                 qPrintable(call.reply().errorMessage()));
    }
    const QDBusMessage pinged = fixture.client().call(ping(), QDBus::Block, ReplyBoundMs);
    QVERIFY(pinged.type() == QDBusMessage::ReplyMessage);
    if (hung) {
        QVERIFY2(!hung->isFinished(), "answered only once the earlier run had ended");
        QVERIFY(killChildProcesses(pid_t(pid)));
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
    if (!flood.waitForFinished(600000) || flood.exitCode() != 0)
        return outcome;
    static const QRegularExpression line(
        QStringLiteral("^sent (\\d+) answered (\\d+) refused (\\d+) failed (\\d+)"));
    const QRegularExpressionMatch match =
        line.match(QString::fromUtf8(flood.readAllStandardOutput()));
    if (match.hasMatch())
        outcome = {match.captured(1).toLong(), match.captured(2).toLong(),
                   match.captured(3).toLong(), match.captured(4).toLong()};
    return outcome;
}

} // namespace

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
    QVERIFY(killChildProcesses(pid_t(fixture.service().pid())));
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
