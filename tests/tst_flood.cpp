// SPDX-License-Identifier: GPL-2.0-or-later
#include "processstats.h"
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

// A caller floods the service with more calls than its bus library will hold:
// once it has worked them off, the service must read its connection again, and
// every call the bus daemon accepted must have been carried out, in order.
class FloodTest : public QObject
{
    Q_OBJECT

private slots:
    void serviceServesAgainAfterAFlood();
};

namespace {

// Below the kernel's limit for one exec argument (128 KiB), so that every call
// the service gets really runs nmcli.
const int ArgumentBytes = 120 * 1024;
// The bus library stops reading at 63 MiB of calls held; the daemon here queues
// only 16 MiB more for the service (the system bus: 127 MiB), and refuses the rest.
const int DaemonQueueBytes = 16 * 1024 * 1024;
const qint64 LibraryHoldBytes = 63 * 1024 * 1024;
const int NoReplyCalls = 800;
// Below the daemon's 128 pending replies per connection.
const int OrdinaryCalls = 100;
const int PaceEvery = 20;
const int PaceMs = 20;
// Holds the main thread while the flood arrives.
const int SlowNmcliMs = 3000;
const int RecoveryBoundMs = 30000;
// What the service may keep of the flood once it has worked it off.
const long ResidentGrowthBoundKiB = 4 * 1024;

const char NoReplyKind[] = "noreply";
const char OrdinaryKind[] = "ordinary";

QString floodArgument(const char *kind, int sequence)
{
    QString text =
        QStringLiteral("%1-%2-").arg(QLatin1String(kind)).arg(sequence, 5, 10, QLatin1Char('0'));
    text += QString(ArgumentBytes - text.size(), QLatin1Char('x'));
    return text;
}

QDBusMessage deleteCall(const QString &name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                       ServiceFixture::Interface, QStringLiteral("nmConnDelete"));
    message.setArguments({name});
    return message;
}

// Returns once the daemon has routed or refused everything sent before on
// `connection`: it handles a connection's messages in order.
bool daemonHasTakenEverything(const QDBusConnection &connection)
{
    const QDBusMessage reply =
        connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetId")),
                        QDBus::Block, 120000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

struct RecordedCall
{
    QString kind;
    int sequence = -1;
};

// The flood call a run of nmcli carried out, if it was one.
RecordedCall recordedCall(const NmcliRun &run)
{
    static const QRegularExpression tag(QStringLiteral("^(noreply|ordinary)-(\\d{5})-"));
    if (run.arguments.size() != 3)
        return {};
    const QRegularExpressionMatch match =
        tag.match(QString::fromLatin1(run.arguments.at(2).left(32)));
    if (!match.hasMatch())
        return {};
    return {match.captured(1), match.captured(2).toInt()};
}

} // namespace

void FloodTest::serviceServesAgainAfterAFlood()
{
    ServiceFixture fixture;
    const QString limits = fixture.directory() + QStringLiteral("/limits.conf");
    {
        QFile file(limits);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<busconfig><limit name=\"max_outgoing_bytes\">%1</limit>"
                                  "</busconfig>\n")
                       .arg(DaemonQueueBytes)
                       .toUtf8());
    }
    fixture.addBusPolicyInclude(limits);
    const QString failure = fixture.start();
    if (!failure.isEmpty())
        QFAIL(qPrintable(failure));
    fixture.clearRecords();
    const qint64 pid = fixture.service().pid();
    const long residentBefore = processMemory(pid_t(pid)).residentKiB;

    fixture.nmcli().setDelayMs(SlowNmcliMs);
    QDBusPendingCall slow = fixture.client().asyncCall(deleteCall(QStringLiteral("slow")), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 30000);
    fixture.nmcli().setDelayMs(0);

    const QString noReplyName = QStringLiteral("flood-noreply");
    const QString ordinaryName = QStringLiteral("flood-ordinary");
    QDBusConnection noReplyClient =
        QDBusConnection::connectToBus(fixture.bus().address(), noReplyName);
    QDBusConnection ordinaryClient =
        QDBusConnection::connectToBus(fixture.bus().address(), ordinaryName);
    QVERIFY(noReplyClient.isConnected() && ordinaryClient.isConnected());
    QList<QDBusPendingCall> ordinary;
    for (int sequence = 0, next = 0; sequence < NoReplyCalls; ++sequence) {
        QVERIFY(noReplyClient.send(deleteCall(floodArgument(NoReplyKind, sequence))));
        // Paced so that the service reads up to its library's limit before the
        // daemon's queue for it fills.
        if (sequence % PaceEvery == PaceEvery - 1)
            QThread::msleep(PaceMs);
        if (sequence % (NoReplyCalls / OrdinaryCalls) == 0)
            ordinary.append(
                ordinaryClient.asyncCall(deleteCall(floodArgument(OrdinaryKind, next++)), 120000));
    }
    QVERIFY(daemonHasTakenEverything(noReplyClient));
    QVERIFY(daemonHasTakenEverything(ordinaryClient));
    QElapsedTimer sinceFloodEnded;
    sinceFloodEnded.start();

    // While the daemon's queue for the service is full it refuses every call,
    // this one too; a service that never reads again keeps it full.
    QDBusMessage ping;
    do {
        ping = fixture.call(QStringLiteral("Ping"), {}, QStringLiteral("org.freedesktop.DBus.Peer"),
                            RecoveryBoundMs);
        if (ping.errorName() != QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded"))
            break;
        QThread::msleep(100);
    } while (sinceFloodEnded.elapsed() < RecoveryBoundMs);
    QVERIFY2(ping.type() == QDBusMessage::ReplyMessage, qPrintable(ping.errorMessage()));
    const QDBusMessage switched = fixture.call(QStringLiteral("nmNetworkSwitch"), {true},
                                               ServiceFixture::Interface, RecoveryBoundMs);
    QVERIFY2(switched.type() == QDBusMessage::ReplyMessage, qPrintable(switched.errorMessage()));
    const qint64 recoveryMs = sinceFloodEnded.elapsed();

    int refused = 0;
    QStringList answered;
    for (int index = 0; index < ordinary.size(); ++index) {
        QDBusPendingCall &call = ordinary[index];
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            answered.append(QString::number(index));
        else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded"))
            ++refused;
        else
            QFAIL(qPrintable(QStringLiteral("call %1: %2").arg(index).arg(reply.errorMessage())));
    }

    const QList<NmcliRun> runs = fixture.nmcli().runs();
    QVERIFY(!fixture.nmcli().overlapped());
    QCOMPARE(runs.first().arguments.value(2), QByteArray("slow"));
    QCOMPARE(runs.last().arguments, (QList<QByteArray>{"networking", "on"}));
    QMap<QString, int> lastSequence{{QLatin1String(NoReplyKind), -1},
                                    {QLatin1String(OrdinaryKind), -1}};
    QStringList ordinaryRun;
    qint64 acceptedBytes = 0;
    for (int index = 1; index < runs.size() - 1; ++index) {
        const RecordedCall call = recordedCall(runs.at(index));
        QVERIFY2(call.sequence >= 0,
                 qPrintable(QStringLiteral("run %1 is no flood call").arg(index)));
        QVERIFY2(call.sequence > lastSequence.value(call.kind),
                 qPrintable(
                     QStringLiteral("%1 call %2 out of order").arg(call.kind).arg(call.sequence)));
        lastSequence[call.kind] = call.sequence;
        if (call.kind == QLatin1String(OrdinaryKind))
            ordinaryRun.append(QString::number(call.sequence));
        acceptedBytes += ArgumentBytes;
    }
    // Every ordinary call was either carried out and answered, or refused by the
    // daemon: none was lost inside the service.
    QCOMPARE(ordinaryRun, answered);
    QCOMPARE(answered.size() + refused, OrdinaryCalls);
    QVERIFY2(refused > 0, "the daemon refused nothing: the flood was too small");
    // More than the daemon could have held for the service: the service was past
    // its library's limit.
    QVERIFY2(acceptedBytes > LibraryHoldBytes,
             qPrintable(QStringLiteral("only %1 bytes accepted").arg(acceptedBytes)));

    const long residentAfter = processMemory(pid_t(pid)).residentKiB;
    qInfo("flood: %d runs carried out, %d ordinary calls refused by the daemon; served again "
          "%lld ms after the flood ended; VmRSS %ld KiB before, %ld KiB after",
          int(runs.size()) - 2, refused, recoveryMs, residentBefore, residentAfter);
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    QVERIFY2(
        residentAfter - residentBefore <= ResidentGrowthBoundKiB,
        qPrintable(QStringLiteral("VmRSS grew by %1 KiB").arg(residentAfter - residentBefore)));
#endif
    Q_UNUSED(slow);
    QDBusConnection::disconnectFromBus(noReplyName);
    QDBusConnection::disconnectFromBus(ordinaryName);
}

QTEST_GUILESS_MAIN(FloodTest)
#include "tst_flood.moc"
