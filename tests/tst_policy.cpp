// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#ifndef TEST_POLICY_FILE
#error "TEST_POLICY_FILE must name the bus policy configured for the test's greeter"
#endif
#ifndef TEST_GREETER_USER
#error "TEST_GREETER_USER must name the greeter account of that policy"
#endif
#ifndef TEST_OTHER_USER
#error "TEST_OTHER_USER must name an account that the policy does not mention"
#endif

// Who may own and call org.greeter.nm under the installed bus policy: a real
// dbus-daemon, the real service, and dbus-send running under each account.
class PolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void serviceOwnsTheNameAsRoot();
    void onlyRootMayOwnTheName_data();
    void onlyRootMayOwnTheName();
    void rootAndTheGreeterReachEveryMethod_data();
    void rootAndTheGreeterReachEveryMethod();
    void otherAccountsAreDeniedEveryMethodAndNothingRuns_data();
    void otherAccountsAreDeniedEveryMethodAndNothingRuns();

private:
    // A fresh bus and service; empty on success, else what went wrong.
    QString startService();

    std::unique_ptr<ServiceFixture> fixture_;
};

namespace {

const QString AccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString NoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
const QString Reply = QStringLiteral("reply");

struct Account
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lookUp(const QString &name, Account &account)
{
    const passwd *entry = getpwnam(name.toUtf8().constData());
    if (!entry)
        return false;
    account = {name, entry->pw_uid, entry->pw_gid};
    return true;
}

// The test's accounts have names no real account has; they are made once and
// then reused by later runs.
bool ensureAccount(const QString &name, Account &account)
{
    if (lookUp(name, account))
        return true;
    QProcess useradd;
    useradd.setProcessChannelMode(QProcess::ForwardedChannels);
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"),
                   QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                   QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), name});
    return useradd.waitForFinished(30000) && useradd.exitStatus() == QProcess::NormalExit &&
           useradd.exitCode() == 0 && lookUp(name, account);
}

// What the bus answered a client: "reply" with its text, or the error's name.
struct Outcome
{
    QString kind;
    QString text;
};

// Runs dbus-send under `account` with no supplementary groups, so that the bus
// sees only that account's uid.
Outcome sendAs(const Account &account, const QString &busAddress, const QStringList &message)
{
    QProcess client;
    client.start(QStringLiteral("setpriv"),
                 QStringList{QStringLiteral("--reuid=%1").arg(account.uid),
                             QStringLiteral("--regid=%1").arg(account.gid),
                             QStringLiteral("--clear-groups"), QStringLiteral("dbus-send"),
                             QStringLiteral("--bus=") + busAddress, QStringLiteral("--print-reply"),
                             QStringLiteral("--reply-timeout=60000")} +
                     message);
    if (!client.waitForFinished(90000))
        return {QStringLiteral("client did not end"), QString()};
    const QString output = QString::fromUtf8(client.readAllStandardOutput());
    const QString errors = QString::fromUtf8(client.readAllStandardError());
    if (client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0)
        return {Reply, output};
    // dbus-send reports "Error NAME: message".
    const QString prefix = QStringLiteral("Error ");
    if (errors.startsWith(prefix))
        return {errors.mid(prefix.size()).section(QLatin1Char(':'), 0, 0), errors};
    return {QStringLiteral("client failed"), errors};
}

QStringList callMessage(const QString &member, const QStringList &arguments)
{
    return QStringList{QStringLiteral("--dest=") + ServiceFixture::ServiceName,
                       ServiceFixture::ObjectPath, member} +
           arguments;
}

struct Call
{
    const char *row;
    QString member; // interface.method
    QStringList arguments;
    int nmcliRuns;
    QString answer = Reply; // when the bus lets the call through
};

// The thirteen methods, then the standard interfaces that the policy opens too.
QList<Call> everyCall()
{
    const QString ours = ServiceFixture::Interface + QLatin1Char('.');
    const QString name = QStringLiteral("string:Office");
    return {
        {"execConnWifiPWD",
         ours + QStringLiteral("execConnWifiPWD"),
         {name, QStringLiteral("string:secret")},
         1},
        {"execConnWifiHiden",
         ours + QStringLiteral("execConnWifiHiden"),
         {name, QStringLiteral("string:secret")},
         1},
        {"nmNetworkSwitch",
         ours + QStringLiteral("nmNetworkSwitch"),
         {QStringLiteral("boolean:true")},
         1},
        {"nmWifiSwitch",
         ours + QStringLiteral("nmWifiSwitch"),
         {QStringLiteral("boolean:false")},
         1},
        {"nmConnAdd", ours + QStringLiteral("nmConnAdd"), {name, QStringLiteral("string:eth0")}, 1},
        {"nmConnDelete", ours + QStringLiteral("nmConnDelete"), {name}, 1},
        {"zorvo_network_set_manualall",
         ours + QStringLiteral("zorvo_network_set_manualall"),
         {name, QStringLiteral("string:192.0.2.10"), QStringLiteral("string:24"),
          QStringLiteral("string:192.0.2.1"), QStringLiteral("string:192.0.2.53")},
         1},
        {"zorvo_network_del_ethernet_con",
         ours + QStringLiteral("zorvo_network_del_ethernet_con"),
         {name},
         1},
        {"zorvo_network_set_automethod",
         ours + QStringLiteral("zorvo_network_set_automethod"),
         {name},
         1},
        {"zorvo_network_set_con_down",
         ours + QStringLiteral("zorvo_network_set_con_down"),
         {name},
         1},
        {"zorvo_network_set_autoconnect",
         ours + QStringLiteral("zorvo_network_set_autoconnect"),
         {name, QStringLiteral("boolean:true")},
         1},
        {"zorvo_network_get_autoconnect",
         ours + QStringLiteral("zorvo_network_get_autoconnect"),
         {name},
         1},
        // The service ends inside the call; the bus answers for it.
        {"exitGreeterHelp", ours + QStringLiteral("exitGreeterHelp"), {}, 0, NoReply},
        {"Introspect", QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"), {}, 0},
        {"Properties",
         QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
         {QStringLiteral("string:") + ServiceFixture::Interface},
         0,
         // Delivered, and answered by the service: it exports no properties.
         QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")},
        {"Ping", QStringLiteral("org.freedesktop.DBus.Peer.Ping"), {}, 0},
    };
}

} // namespace

void PolicyTest::initTestCase()
{
    QVERIFY2(geteuid() == 0, "these tests make accounts and run the service as root");
    Account account;
    QVERIFY2(ensureAccount(QStringLiteral(TEST_GREETER_USER), account),
             "cannot create the greeter account " TEST_GREETER_USER);
    QVERIFY2(ensureAccount(QStringLiteral(TEST_OTHER_USER), account),
             "cannot create the account " TEST_OTHER_USER);
    const QString failure = startService();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void PolicyTest::init()
{
    // exitGreeterHelp ends the service: the next row gets a fresh bus and service.
    if (!fixture_->service().isRunning()) {
        const QString failure = startService();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    fixture_->clearRecords();
}

QString PolicyTest::startService()
{
    fixture_ = std::make_unique<ServiceFixture>(QStringLiteral(TEST_POLICY_FILE),
                                                TestBus::Socket::Abstract);
    return fixture_->start();
}

void PolicyTest::serviceOwnsTheNameAsRoot()
{
    const QDBusReply<uint> owner =
        fixture_->client().interface()->serviceUid(ServiceFixture::ServiceName);
    QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
    QCOMPARE(owner.value(), 0u);
}

void PolicyTest::onlyRootMayOwnTheName_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("expected");
    // The policy is checked before the name's owner, so root's request meets the
    // running service (reply 3, "exists") while the others are refused outright.
    QTest::newRow("root") << QStringLiteral("root") << QStringLiteral("uint32 3");
    QTest::newRow("greeter") << QStringLiteral(TEST_GREETER_USER) << AccessDenied;
    QTest::newRow("other") << QStringLiteral(TEST_OTHER_USER) << AccessDenied;
    QTest::newRow("nobody") << QStringLiteral("nobody") << AccessDenied;
}

void PolicyTest::onlyRootMayOwnTheName()
{
    QFETCH(QString, account);
    QFETCH(QString, expected);

    const QStringList requestName = {QStringLiteral("--dest=org.freedesktop.DBus"),
                                     QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus.RequestName"),
                                     QStringLiteral("string:") + ServiceFixture::ServiceName,
                                     QStringLiteral("uint32:4")}; // do not queue
    Account client;
    QVERIFY(lookUp(account, client));
    const Outcome outcome = sendAs(client, fixture_->bus().address(), requestName);
    if (expected == AccessDenied)
        QCOMPARE(outcome.kind, expected);
    else
        QVERIFY2(outcome.kind == Reply && outcome.text.contains(expected),
                 qPrintable(outcome.kind + QLatin1Char(' ') + outcome.text));
    QVERIFY(fixture_->service().isRunning());
    QVERIFY(fixture_->nameHasOwner());
}

void PolicyTest::rootAndTheGreeterReachEveryMethod_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("nmcliRuns");
    QTest::addColumn<QString>("answer");
    for (const QString &account : {QStringLiteral("root"), QStringLiteral(TEST_GREETER_USER)}) {
        for (const Call &call : everyCall())
            QTest::addRow("%s %s", qPrintable(account), call.row)
                << account << call.member << call.arguments << call.nmcliRuns << call.answer;
    }
}

void PolicyTest::rootAndTheGreeterReachEveryMethod()
{
    QFETCH(QString, account);
    QFETCH(QString, member);
    QFETCH(QStringList, arguments);
    QFETCH(int, nmcliRuns);
    QFETCH(QString, answer);

    Account client;
    QVERIFY(lookUp(account, client));
    const Outcome outcome =
        sendAs(client, fixture_->bus().address(), callMessage(member, arguments));
    QVERIFY2(outcome.kind == answer, qPrintable(outcome.kind + QLatin1Char(' ') + outcome.text));
    if (answer == NoReply) {
        QVERIFY(fixture_->service().waitForExit(10000));
        QCOMPARE(fixture_->service().exitCode(), 0);
    } else {
        QVERIFY(fixture_->service().isRunning());
    }
    QCOMPARE(fixture_->nmcli().runs().size(), nmcliRuns);
}

void PolicyTest::otherAccountsAreDeniedEveryMethodAndNothingRuns_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("arguments");
    for (const QString &account : {QStringLiteral(TEST_OTHER_USER), QStringLiteral("nobody")}) {
        for (const Call &call : everyCall())
            QTest::addRow("%s %s", qPrintable(account), call.row)
                << account << call.member << call.arguments;
    }
}

void PolicyTest::otherAccountsAreDeniedEveryMethodAndNothingRuns()
{
    QFETCH(QString, account);
    QFETCH(QString, member);
    QFETCH(QStringList, arguments);

    Account client;
    QVERIFY(lookUp(account, client));
    const Outcome outcome =
        sendAs(client, fixture_->bus().address(), callMessage(member, arguments));
    QVERIFY2(outcome.kind == AccessDenied,
             qPrintable(outcome.kind + QLatin1Char(' ') + outcome.text));
    QVERIFY(fixture_->service().isRunning());
    QVERIFY(fixture_->nmcli().runs().isEmpty());
    QVERIFY(fixture_->syslog().take().isEmpty());
    QCOMPARE(fixture_->service().takeStderr(), QByteArray());
}

QTEST_GUILESS_MAIN(PolicyTest)
#include "tst_policy.moc"
