// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicefixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <memory>

// The real service started by a parent more careless than the others' (which
// sandbox.sh plays): with SIGCHLD ignored, or standard descriptors closed. Its
// runs of nmcli must come out as they do under a careful one.
class InheritedStateTest : public QObject
{
    Q_OBJECT

private slots:
    void ignoredSigchldLeavesEveryRunItsResult();
    void closedStandardDescriptorsReachNmcliOpen_data();
    void closedStandardDescriptorsReachNmcliOpen();
    void stopSignalsEndTheService_data();
    void stopSignalsEndTheService();
};

namespace {

// What the fake nmcli prints for a connection attempt that succeeded.
const QByteArray Activated = "Device 'wlan0' successfully activated with 'x'.\n";
const QByteArray AutoconnectYes = "connection.autoconnect:                 yes\n";

// The fixture's bus, fake nmcli and syslog socket, with a service of this setup
// in place of the fixture's own.
class CarelesslyStartedService
{
public:
    // Takes signal and descriptor numbers and just stores them; nothing runs until start(). The
    // blocked signals come last, after the descriptors, and default to none.
    CarelesslyStartedService(const QList<int> &ignoredSignals, const QList<int> &closedDescriptors,
                             const QList<int> &blockedSignals = {})
        : ignoredSignals_(ignoredSignals), blockedSignals_(blockedSignals),
          closedDescriptors_(closedDescriptors)
    {
    }
    // Asks a service that still runs to leave through its own D-Bus method, then gives it 10
    // seconds. Without a successful start there may be no service, and after a stop signal it has
    // already ended, hence the two checks. The members are still alive here, so the bus can carry
    // the message.
    ~CarelesslyStartedService()
    {
        if (service_ && service_->isRunning())
            fixture_.client().send(QDBusMessage::createMethodCall(
                ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
                QStringLiteral("exitGreeterHelp")));
        if (service_)
            service_->waitForExit(10000);
    }

    // Starts the fixture, replaces its service by one with the careless setup and waits until that
    // one serves. Returns an empty string on success and otherwise the reason, for the test to
    // print.
    QString start()
    {
        const QString failure = fixture_.start();
        if (!failure.isEmpty())
            return failure;
        // A bus name has one owner at a time, so the fixture's own service has to go first.
        fixture_.service().stop();
        // The bus must have let go of the name, or the new service would find it
        // taken and leave.
        QElapsedTimer released;
        released.start();
        while (fixture_.nameHasOwner()) {
            if (released.elapsed() > 10000)
                return QStringLiteral("the bus kept the stopped service's name");
            QThread::msleep(5);
        }
        // Starts from the fixture's setup, so the new service meets the same bus and the same fake
        // nmcli; what differs is the directory and the state it inherits.
        SandboxedService::Setup setup = fixture_.serviceSetup();
        setup.directory = fixture_.directory() + QStringLiteral("/careless");
        setup.ignoredSignals = ignoredSignals_;
        setup.blockedSignals = blockedSignals_;
        setup.closedDescriptors = closedDescriptors_;
        if (!QDir().mkpath(setup.directory))
            return QStringLiteral("cannot make the service's directory");
        service_ = std::make_unique<SandboxedService>(setup);
        // If the process does not start, the wait is not tried. Both failures give the same
        // message, with the service's stderr to tell them apart.
        if (!service_->start() || !fixture_.waitUntilServing(*service_))
            return QStringLiteral("the service did not take its name; stderr: ") +
                   QString::fromUtf8(service_->allStderr());
        // Drops what was recorded during the two starts, so that the tests can count the nmcli
        // runs and log lines of their own calls from zero.
        fixture_.clearRecords();
        return QString();
    }

    ServiceFixture &fixture() { return fixture_; }
    // Valid only after start() has succeeded, since service_ is null until then.
    SandboxedService &service() { return *service_; }

private:
    QList<int> ignoredSignals_;
    QList<int> blockedSignals_;
    QList<int> closedDescriptors_;
    // Declared before service_ and so destroyed after it: the bus and the fake nmcli outlast the
    // service that uses them.
    ServiceFixture fixture_;
    std::unique_ptr<SandboxedService> service_;
};

} // namespace

void InheritedStateTest::ignoredSigchldLeavesEveryRunItsResult()
{
    // An ignored signal stays ignored across exec. With SIGCHLD ignored the kernel discards the
    // exit status of children, and waiting for one fails with ECHILD, so a service that kept this
    // state could not learn how nmcli ended.
    CarelesslyStartedService careless({SIGCHLD}, {});
    const QString failure = careless.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    ServiceFixture &fixture = careless.fixture();

    // Each nmcli exits with 0: the replies say so, and no failure is logged.
    fixture.nmcli().setStdout(Activated);
    QCOMPARE(
        fixture
            .call(QStringLiteral("zorvo_network_set_autoconnect"), {QStringLiteral("Office"), true})
            .arguments(),
        QVariantList{true});
    QCOMPARE(
        fixture
            .call(QStringLiteral("execConnWifiPWD"), {QStringLiteral("Net"), QStringLiteral("pw")})
            .arguments(),
        QVariantList{true});
    // Nothing is compared but the type: the call has to return instead of failing.
    QCOMPARE(fixture.call(QStringLiteral("zorvo_network_set_con_down"), {QStringLiteral("Office")})
                 .type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(describeSyslog(fixture.syslog().take()), QStringList{});

    const QList<NmcliRun> runs = fixture.nmcli().runs();
    // One nmcli run for each of the three calls above; a repeated or a missing run fails here.
    QCOMPARE(runs.size(), 3);
    for (const NmcliRun &run : runs) {
        QVERIFY(run.complete);
        // nmcli would inherit ignored signals from the service in turn, so an empty list shows
        // that the parent's setting was not passed on.
        QVERIFY2(run.ignoredSignals.isEmpty(), qPrintable(describeSignals(run.ignoredSignals)));
    }
}

// Each standard descriptor closed alone, then all three. Opening a file takes the lowest free
// number, so a gap among 0 to 2 would be filled by whatever the service opens next, and nmcli
// would then get that as its standard input, output or error.
void InheritedStateTest::closedStandardDescriptorsReachNmcliOpen_data()
{
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("0") << QList<int>{0};
    QTest::newRow("1") << QList<int>{1};
    QTest::newRow("2") << QList<int>{2};
    QTest::newRow("0, 1 and 2") << QList<int>{0, 1, 2};
}

void InheritedStateTest::closedStandardDescriptorsReachNmcliOpen()
{
    QFETCH(QList<int>, closed);
    CarelesslyStartedService careless({}, closed);
    const QString failure = careless.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    ServiceFixture &fixture = careless.fixture();
    // Used to look up what the running service's own descriptors point to, which is what nmcli's
    // are compared with.
    const qint64 pid = careless.service().pid();

    // Into the connect file, through the filter's pipe, and straight to the
    // service's own standard output.
    fixture.nmcli().setStdout(Activated + AutoconnectYes);
    QCOMPARE(
        fixture
            .call(QStringLiteral("execConnWifiPWD"), {QStringLiteral("Net"), QStringLiteral("pw")})
            .arguments(),
        QVariantList{true});
    QCOMPARE(fixture.call(QStringLiteral("zorvo_network_get_autoconnect"), {QStringLiteral("Net")})
                 .arguments(),
             QVariantList{true});
    QCOMPARE(fixture.call(QStringLiteral("nmConnDelete"), {QStringLiteral("Net")}).type(),
             QDBusMessage::ReplyMessage);

    const QList<NmcliRun> runs = fixture.nmcli().runs();
    QCOMPARE(runs.size(), 3);
    // In the order of the three calls: the connect, the autoconnect query, the delete. With
    // descriptor 1 closed, the third entry is the service's replacement for it, which the last
    // loop requires to be /dev/null.
    const QString stdoutTargets[] = {QStringLiteral("/tmp/zorvo-nm-btoutput-lightdm"),
                                     QStringLiteral("pipe:"), descriptorTarget(pid, 1)};
    for (int index = 0; index < runs.size(); ++index) {
        const NmcliRun &run = runs.at(index);
        // Exactly 0, 1 and 2: a standard descriptor that is missing fails, and so does a further
        // one leaked from the service.
        QVERIFY2(run.descriptors.keys() == (QList<int>{0, 1, 2}),
                 qPrintable(describeDescriptors(run)));
        QCOMPARE(run.descriptors.value(0), descriptorTarget(pid, 0));
        // Compared by its beginning, because a pipe's target goes on with a number that differs
        // from run to run.
        QVERIFY2(run.stdoutTarget().startsWith(stdoutTargets[index]),
                 qPrintable(describeDescriptors(run)));
        QCOMPARE(run.descriptors.value(2), descriptorTarget(pid, 2));
    }
    QCOMPARE(describeSyslog(fixture.syslog().take()), QStringList{});
    for (int fd : closed) {
        const QString target = descriptorTarget(pid, fd);
#ifdef SERVICE_UNDER_VALGRIND
        // Memcheck opens its log file at the lowest closed number before the
        // service runs.
        if (target.endsWith(QLatin1String("/memcheck.log")))
            continue;
#endif
        // What the parent closed, the service must have opened on /dev/null. Descriptors the
        // parent left open are not looked at here.
        QCOMPARE(target, QStringLiteral("/dev/null"));
    }
}

// Ignored and blocked are separate states, and both survive exec, so undoing one does not undo the
// other.
void InheritedStateTest::stopSignalsEndTheService_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("SIGTERM ignored") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM blocked") << int(SIGTERM) << true;
    QTest::newRow("SIGINT ignored") << int(SIGINT) << false;
    QTest::newRow("SIGHUP ignored") << int(SIGHUP) << false;
    QTest::newRow("SIGHUP blocked") << int(SIGHUP) << true;
}

// What kill and a service manager's stop send must end the service by its
// default action, whatever the parent left it.
void InheritedStateTest::stopSignalsEndTheService()
{
    QFETCH(int, stopSignal);
    QFETCH(bool, blocked);
    // The signal goes into one of the two lists and the other stays empty. The row "SIGTERM
    // blocked" gives ignored {}, closed {} and blocked {SIGTERM}.
    CarelesslyStartedService careless(blocked ? QList<int>{} : QList<int>{stopSignal}, {},
                                      blocked ? QList<int>{stopSignal} : QList<int>{});
    const QString failure = careless.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SandboxedService &service = careless.service();

    // A result of 0 says that the signal was sent, not that it did anything; an ignored or blocked
    // one gives 0 too. The wait below is what shows the effect.
    QCOMPARE(::kill(pid_t(service.pid()), stopSignal), 0);
    QVERIFY2(service.waitForExit(30000), "the service did not end on the signal");
    // QProcess reports a death by signal as CrashExit. A service that caught the signal and left
    // by itself would give NormalExit.
    QCOMPARE(service.exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(InheritedStateTest)
#include "tst_inheritedstate.moc"
