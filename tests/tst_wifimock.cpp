// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "networkmanagerfixture.h"
#include "servicefixture.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <memory>

// The two Wi-Fi connects with the real service and the real nmcli against
// python3-dbusmock's NetworkManager stand-in (this kernel has no Wi-Fi stack), on
// a bus of their own: the reply comes from real nmcli output, and the stand-in's
// call log shows what nmcli handed over. The radio switch needs no Wi-Fi device,
// so tst_networkmanager reads it back from the real daemon.
class WifiMockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectHandsThePasswordToNetworkManager_data();
    void connectHandsThePasswordToNetworkManager();
    void connectToUnknownNetworkRepliesFalseAndLogs_data();
    void connectToUnknownNetworkRepliesFalseAndLogs();
    void networkNamesThatBeginWithADash_data();
    void networkNamesThatBeginWithADash();
    void menuJoinAnswersWhetherItWorked_data();
    void menuJoinAnswersWhetherItWorked();
    void menuRescanAsksForAScan();

private:
    // What the stand-in logged since init().
    QByteArray newCalls() const;
    // The stand-in keeps every profile and cannot update one, so each test starts
    // without any.
    void deleteProfiles() const;

    // Members are destroyed in reverse order of declaration, so mock_ goes away before the fixture
    // it was started behind.
    ServiceFixture fixture_;
    std::unique_ptr<NetworkManagerFixture> mock_;
    qint64 callLogOffset_ = 0;
};

namespace {

// Both strings are used as bus method names and again in the expected syslog line, so they must be
// spelled exactly as the service spells them.
const QString Connect = QStringLiteral("execConnWifiPWD");
const QString ConnectHidden = QStringLiteral("execConnWifiHiden");

// The call log writes texts as JSON strings.
QByteArray jsonString(const QString &text)
{
    // QJsonDocument takes an array or an object at the top, not a bare string, so the text is
    // wrapped in an array and the brackets are cut off again. For a"b the document is ["a\"b"] and
    // the result is "a\"b", quotes included. Compact matters: the indented form would leave line
    // breaks and spaces inside the brackets.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

void WifiMockTest::initTestCase()
{
    NetworkManagerFixture::startBehindService(fixture_, NetworkManagerFixture::Kind::WifiMock,
                                              QStringLiteral("mock"), mock_);
}

void WifiMockTest::init()
{
    QVERIFY(mock_);
    // The order counts: the profiles go first and the log size is taken afterwards, so whatever
    // the deletions write to the log lies before the offset and stays out of newCalls().
    deleteProfiles();
    callLogOffset_ = QFileInfo(mock_->value(QStringLiteral("CALL_LOG"))).size();
    fixture_.clearRecords();
}

void WifiMockTest::deleteProfiles() const
{
    QDBusMessage list =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                       QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                       QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                       QStringLiteral("ListConnections"));
    const QDBusMessage reply = fixture_.client().call(list);
    // An error reply carries no list of paths, so the type is checked before the first argument is
    // unpacked.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    for (const QDBusObjectPath &path :
         qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first())) {
        const QDBusMessage deleted = fixture_.client().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.NetworkManager"), path.path(),
            QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
            QStringLiteral("Delete")));
        QCOMPARE(deleted.type(), QDBusMessage::ReplyMessage);
    }
}

QByteArray WifiMockTest::newCalls() const
{
    // The file is opened afresh and the offset is not moved, so a second call in the same test
    // returns the same lines again, plus any added since.
    QFile log(mock_->value(QStringLiteral("CALL_LOG")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(callLogOffset_))
        return QByteArray("<call log unreadable>");
    return log.readAll();
}

void WifiMockTest::connectHandsThePasswordToNetworkManager_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QVariantList>("reply");
    QTest::addColumn<QByteArray>("hiddenSetting");
    // If a shell ever parsed this password, the touch would create the file "executed" in the
    // fixture's directory, and the test checks that it is absent. The quote, backtick, pipe and
    // ampersand must also arrive unchanged in the psk setting.
    const QString hostile =
        QStringLiteral("pass word;$(touch %1/executed)'`|&").arg(fixture_.directory());
    // An empty hiddenSetting makes no demand, since contains() is true for an empty byte array.
    QTest::newRow("visible") << Connect << QStringLiteral("correct horse") << QVariantList{true}
                             << QByteArray();
    QTest::newRow("visible, hostile password")
        << Connect << hostile << QVariantList{true} << QByteArray();
    // The hidden variant replies without arguments, so the call log is what shows that the network
    // was passed on as hidden. The log writes the boolean as True, not as JSON's true.
    QTest::newRow("hidden") << ConnectHidden << QStringLiteral("correct horse") << QVariantList()
                            << QByteArray("\"hidden\": True");
    QTest::newRow("hidden, hostile password")
        << ConnectHidden << hostile << QVariantList() << QByteArray("\"hidden\": True");
}

void WifiMockTest::connectHandsThePasswordToNetworkManager()
{
    QFETCH(QString, method);
    QFETCH(QString, password);
    QFETCH(QVariantList, reply);
    QFETCH(QByteArray, hiddenSetting);
    const QString ssid = mock_->value(QStringLiteral("WIFI_SSID"));

    const QDBusMessage answer = fixture_.call(method, {ssid, password});
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(answer.arguments(), reply);

    // Keeps the last matching line. The spaces around the name match the whole word, so a longer
    // name such as AddAndActivateConnection2 does not count. With no match the line stays empty
    // and the psk check fails.
    QByteArray activation;
    for (const QByteArray &line : newCalls().split('\n')) {
        if (line.contains(" AddAndActivateConnection "))
            activation = line;
    }
    const QByteArray pskSetting = "\"psk\": " + jsonString(password);
    QVERIFY2(activation.contains(pskSetting), activation.constData());
    QVERIFY2(activation.contains(hiddenSetting), activation.constData());
    QVERIFY(!QFile::exists(fixture_.directory() + QStringLiteral("/executed")));
    QCOMPARE(describeSyslog(fixture_.syslog().take()), QStringList());
    QVERIFY(!fixture_.service().takeStderr().contains(password.toUtf8()));
}

void WifiMockTest::connectToUnknownNetworkRepliesFalseAndLogs_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("reply");
    QTest::newRow(qPrintable(Connect)) << Connect << QVariantList{false};
    // The hidden variant's reply is as empty here as on success, so the syslog line is the sole
    // sign of the failure.
    QTest::newRow(qPrintable(ConnectHidden)) << ConnectHidden << QVariantList();
}

void WifiMockTest::connectToUnknownNetworkRepliesFalseAndLogs()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, reply);

    const QDBusMessage answer =
        fixture_.call(method, {QStringLiteral("No Such Network"), QStringLiteral("secret pw")});
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(answer.arguments(), reply);
    QCOMPARE(describeSyslog(fixture_.syslog().take()),
             QStringList{failureLine(QStringLiteral("device wifi connect"), method)});
}

void WifiMockTest::networkNamesThatBeginWithADash_data()
{
    QTest::addColumn<QString>("ssidKey");
    QTest::addColumn<bool>("joined");
    // nmcli takes "-cafe-" for the network's name, but "-a" for its ask mode
    // wherever it stands, and has no form that takes it for a name.
    QTest::newRow("-cafe-") << QStringLiteral("WIFI_DASHES_SSID") << true;
    QTest::newRow("-a") << QStringLiteral("WIFI_ASK_SSID") << false;
}

void WifiMockTest::networkNamesThatBeginWithADash()
{
    QFETCH(QString, ssidKey);
    QFETCH(bool, joined);
    const QString ssid = mock_->value(ssidKey);
    // A key without a value would turn this into a test of an empty name.
    QVERIFY(!ssid.isEmpty());

    const QDBusMessage answer = fixture_.call(Connect, {ssid, QStringLiteral("secret pw")});
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(answer.arguments(), QVariantList{joined});
    QCOMPARE(newCalls().contains(" AddAndActivateConnection "), joined);
    QCOMPARE(describeSyslog(fixture_.syslog().take()),
             joined ? QStringList()
                    : QStringList{failureLine(QStringLiteral("device wifi connect"), Connect)});
}

void WifiMockTest::menuJoinAnswersWhetherItWorked_data()
{
    QTest::addColumn<QString>("ssidKey");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("setting");
    // Qt Test runs a _data function before init(), so this relies on initTestCase() having set
    // mock_.
    const QString guarded = mock_->value(QStringLiteral("WIFI_GUARDED_PASSWORD"));
    QTest::newRow("right password") << QStringLiteral("WIFI_GUARDED_SSID") << guarded << false
                                    << QString() << "\"psk\": " + jsonString(guarded);
    QTest::newRow("wrong password")
        << QStringLiteral("WIFI_GUARDED_SSID") << QStringLiteral("wrong horse") << false
        << QStringLiteral("WrongPassword") << QByteArray();
    // With no psk to look for, the row expects this text instead. It proves that an activation was
    // logged, without which the later check for a missing psk would pass on an empty line.
    QTest::newRow("open network") << QStringLiteral("WIFI_OPEN_SSID") << QString() << false
                                  << QString() << QByteArray("mock_ap_open");
    QTest::newRow("hidden") << QStringLiteral("WIFI_SSID") << QStringLiteral("correct horse")
                            << true << QString() << QByteArray("\"hidden\": True");
    QTest::newRow("out of range") << QString() << QStringLiteral("secret pw") << false
                                  << QStringLiteral("NetworkNotFound") << QByteArray();
}

void WifiMockTest::menuJoinAnswersWhetherItWorked()
{
    QFETCH(QString, ssidKey);
    QFETCH(QString, password);
    QFETCH(bool, hidden);
    QFETCH(QString, error);
    QFETCH(QByteArray, setting);
    const QString ssid =
        ssidKey.isEmpty() ? QStringLiteral("No Such Network") : mock_->value(ssidKey);

    const QDBusMessage answer =
        fixture_.callMenu(QStringLiteral("JoinWifi"), {ssid, password, hidden});
    if (error.isEmpty()) {
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
        // value(0) gives an invalid variant when the reply has no arguments, so that case fails
        // the check instead of reading past the end of the list.
        QVERIFY(!answer.arguments().value(0).toString().isEmpty());
    } else {
        QCOMPARE(answer.errorName(), QStringLiteral("org.greeter.NetworkMenu1.Error.") + error);
        // Rows that expect an error need a password, because contains() is true for an empty
        // string.
        QVERIFY(!password.isEmpty() && !answer.errorMessage().contains(password));
    }
    QByteArray activation;
    for (const QByteArray &line : newCalls().split('\n')) {
        if (line.contains(" AddAndActivateConnection "))
            activation = line;
    }
    QVERIFY2(activation.contains(setting), activation.constData());
    // An open network is joined with no key at all.
    if (password.isEmpty())
        QVERIFY2(!activation.contains("psk"), activation.constData());
    // Holds for the failing rows too: the menu caller learns of the failure from the D-Bus error,
    // while the exec methods above log a line.
    QCOMPARE(describeSyslog(fixture_.syslog().take()), QStringList());
    QVERIFY(password.isEmpty() || !fixture_.service().takeStderr().contains(password.toUtf8()));
}

void WifiMockTest::menuRescanAsksForAScan()
{
    const QDBusMessage answer = fixture_.callMenu(QStringLiteral("Rescan"));
    QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    // The log is read straight after the reply with no waiting, so the scan request must be logged
    // before Rescan answers.
    QVERIFY2(newCalls().contains(" RequestScan "), newCalls().constData());
}

QTEST_GUILESS_MAIN(WifiMockTest)
#include "tst_wifimock.moc"
