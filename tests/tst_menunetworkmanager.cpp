// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "networkmanagerfixture.h"
#include "servicefixture.h"

#include <QDBusPendingCall>
#include <QtTest>
#include <memory>

// The network menu with the real nmcli against the confined NetworkManager: each
// method does what it says, read back from NetworkManager, and each failure comes
// with the error name nmcli's exit status gives.
class MenuNetworkManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void addAnswersTheUuidOfTheNewProfile();
    void manualIpv4IsAppliedToTheRunningConnection();
    void automaticIpv4LeavesNoStaticAddress();
    void autoconnectIsSetAndRead();
    void profileComesUpAndGoesDown();
    void deleteRemovesOnlyThatProfile();
    void switchesSetTheManagersFlags_data();
    void switchesSetTheManagersFlags();
    void failuresGetTheirErrorNames_data();
    void failuresGetTheirErrorNames();
    void cancelReachesNetworkManagerWhileTheActivationWaits();
    void withoutNetworkManagerTheErrorSaysSo();

private:
    QString device() const { return manager_->value(QStringLiteral("DEVICE")); }
    // The service's answer, or a failed check with the error's name and text.
    QVariantList menu(const QString &method, const QVariantList &arguments = {}) const;
    // These two read the state through nmcli directly, not through the service under test, so a
    // wrong answer of the service cannot confirm itself.
    QString field(const QString &uuid, const QString &name) const;
    QString deviceField(const QString &name) const;
    QString addManualProfile(const QString &name, const QString &address) const;

    // Shared by the whole class. Members are destroyed in reverse order, so the manager goes
    // first, while the service fixture still exists.
    ServiceFixture fixture_;
    std::unique_ptr<NetworkManagerFixture> manager_;
};

namespace {

using namespace FixtureNetwork;
// A second address, so that a change of a running connection can be told from the first one.
const QString OtherAddress = QStringLiteral("198.51.100.66");
// Well-formed, but the UUID of no profile, so nmcli gets as far as looking it up.
const QString NoSuchUuid = QStringLiteral("6b8a7e44-60d6-4f1d-8f0e-3f9b0d1c2a55");
const QString ErrorPrefix = QStringLiteral("org.greeter.NetworkMenu1.Error.");

QString describe(const QDBusMessage &message)
{
    return message.errorName() + QStringLiteral(": ") + message.errorMessage();
}

QString chopped(QByteArray out)
{
    // Just one line feed goes, the one that ends nmcli's output; those between several values
    // stay.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

} // namespace

void MenuNetworkManagerTest::initTestCase()
{
    // Fills manager_, which the other methods use without a check of their own; init() verifies it
    // before each test.
    NetworkManagerFixture::startBehindService(fixture_, NetworkManagerFixture::Kind::NetworkManager,
                                              QStringLiteral("menu"), manager_);
}

void MenuNetworkManagerTest::init()
{
    QVERIFY(manager_);
    // Every test starts without Ethernet profiles, so that none left by an earlier test can come
    // up on the device or be mistaken for a new one.
    manager_->deleteProfiles(Ethernet);
    // switchesSetTheManagersFlags() turns networking off, and a failure halfway would leave it off
    // for the tests that follow.
    QCOMPARE(manager_->nmcli({QStringLiteral("networking"), QStringLiteral("on")}).failure(),
             QString());
    // Comes last, so that the syslog checks of a test start from empty records.
    fixture_.clearRecords();
}

QVariantList MenuNetworkManagerTest::menu(const QString &method,
                                          const QVariantList &arguments) const
{
    const QDBusMessage reply = fixture_.callMenu(method, arguments);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // QVERIFY cannot be used here, as it returns without a value. qFail() records the failure
        // but does not leave the calling test, which goes on with the value returned below.
        QTest::qFail(qPrintable(method + QStringLiteral(" failed: ") + describe(reply)), __FILE__,
                     __LINE__);
        // A value no method answers, so that a failed call is not mistaken for a reply without
        // arguments.
        return {QStringLiteral("<failed>")};
    }
    return reply.arguments();
}

QString MenuNetworkManagerTest::field(const QString &uuid, const QString &name) const
{
    // "-g" prints the bare value of one field, and the word "uuid" keeps nmcli from matching the
    // text against profile names. The tests read an empty result as a field without a value or a
    // profile that is gone.
    return chopped(manager_
                       ->nmcli({QStringLiteral("-g"), name, QStringLiteral("connection"),
                                QStringLiteral("show"), QStringLiteral("uuid"), uuid})
                       .out);
}

QString MenuNetworkManagerTest::deviceField(const QString &name) const
{
    return chopped(manager_
                       ->nmcli({QStringLiteral("-g"), name, QStringLiteral("device"),
                                QStringLiteral("show"), device()})
                       .out);
}

// Two calls through the service: the first answers the UUID, which the second uses to set the
// address with a 24-bit prefix. If adding fails, the UUID is "<failed>" and the second call
// reports a failure too.
QString MenuNetworkManagerTest::addManualProfile(const QString &name, const QString &address) const
{
    const QString uuid =
        menu(QStringLiteral("AddWiredProfile"), {name, device()}).value(0).toString();
    // The prefix length is unsigned because the argument's type becomes part of the D-Bus
    // signature; a plain 24 would be sent as a signed integer.
    menu(QStringLiteral("SetManualIpv4"), {uuid, address, 24u, Gateway, QStringList{NameServer}});
    return uuid;
}

void MenuNetworkManagerTest::addAnswersTheUuidOfTheNewProfile()
{
    // A name nmcli would take for an option elsewhere, twice: two profiles, each
    // with the UUID its call answered.
    const QString first = menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("-a"), device()})
                              .value(0)
                              .toString();
    const QString second = menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("-a"), device()})
                               .value(0)
                               .toString();
    // NetworkManager allows several profiles of one name, so just the UUID tells them apart.
    QVERIFY(first != second);
    for (const QString &uuid : {first, second}) {
        QCOMPARE(field(uuid, QStringLiteral("connection.id")), QStringLiteral("-a"));
        QCOMPARE(field(uuid, QStringLiteral("connection.interface-name")), device());
        QCOMPARE(field(uuid, QStringLiteral("connection.type")), Ethernet);
    }
    QCOMPARE(describeSyslog(fixture_.syslog().take()), QStringList());
}

void MenuNetworkManagerTest::manualIpv4IsAppliedToTheRunningConnection()
{
    const QString uuid = addManualProfile(QStringLiteral("Menu Office"), Address);
    QCOMPARE(field(uuid, QStringLiteral("ipv4.addresses")), Address + QStringLiteral("/24"));
    QCOMPARE(field(uuid, QStringLiteral("ipv4.gateway")), Gateway);
    QCOMPARE(field(uuid, QStringLiteral("ipv4.dns")), NameServer);
    // Nothing brings the new address onto the device before this call needs it; the ping from the
    // peer then shows that the address works and is not merely stored.
    menu(QStringLiteral("ActivateProfile"), {uuid});
    QVERIFY(manager_->peerGetsPingReply(Address));

    // Changed while running, then applied: the device holds the new address only.
    menu(QStringLiteral("SetManualIpv4"),
         {uuid, OtherAddress, 25u, Gateway,
          QStringList{NameServer, QStringLiteral("203.0.113.54")}});
    // Changing the profile does not touch the running connection: the device still has the first
    // address with /24 until ApplyProfile, and the second with /25 afterwards.
    QCOMPARE(deviceField(QStringLiteral("IP4.ADDRESS")), Address + QStringLiteral("/24"));
    menu(QStringLiteral("ApplyProfile"), {uuid});
    // The reply comes once NetworkManager has taken the change; newer ones put the
    // address on the device a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(deviceField(QStringLiteral("IP4.ADDRESS")),
                              OtherAddress + QStringLiteral("/25"), 10000);
    // nmcli prints several values of one field separated by commas, in the order they were given.
    QCOMPARE(field(uuid, QStringLiteral("ipv4.dns")), NameServer + QStringLiteral(",203.0.113.54"));
    QVERIFY(manager_->peerGetsPingReply(OtherAddress));
}

void MenuNetworkManagerTest::automaticIpv4LeavesNoStaticAddress()
{
    // Starts from a manual profile, so that there is an address and a gateway to be cleared.
    const QString uuid = addManualProfile(QStringLiteral("Menu Office"), Address);
    menu(QStringLiteral("SetAutomaticIpv4"), {uuid});
    QCOMPARE(field(uuid, QStringLiteral("ipv4.method")), QStringLiteral("auto"));
    QCOMPARE(field(uuid, QStringLiteral("ipv4.addresses")), QString());
    QCOMPARE(field(uuid, QStringLiteral("ipv4.gateway")), QString());
}

void MenuNetworkManagerTest::autoconnectIsSetAndRead()
{
    const QString uuid =
        menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("Menu Office"), device()})
            .value(0)
            .toString();
    // Three steps cover both changes, off to on and on to off, whatever value the new profile
    // started with.
    for (const bool on : {false, true, false}) {
        menu(QStringLiteral("SetAutoconnect"), {uuid, on});
        // Checked with nmcli before the service is asked, so that SetAutoconnect and
        // GetAutoconnect cannot agree on a wrong value.
        QCOMPARE(field(uuid, QStringLiteral("connection.autoconnect")),
                 on ? QStringLiteral("yes") : QStringLiteral("no"));
        QCOMPARE(menu(QStringLiteral("GetAutoconnect"), {uuid}), QVariantList{on});
    }
}

void MenuNetworkManagerTest::profileComesUpAndGoesDown()
{
    const QString uuid = addManualProfile(QStringLiteral("Menu Office"), Address);
    menu(QStringLiteral("ActivateProfile"), {uuid});
    QCOMPARE(field(uuid, QStringLiteral("GENERAL.STATE")), QStringLiteral("activated"));
    menu(QStringLiteral("DeactivateProfile"), {uuid});
    // nmcli prints GENERAL fields just for an active profile, so an empty state means that it is
    // down.
    QCOMPARE(field(uuid, QStringLiteral("GENERAL.STATE")), QString());
}

void MenuNetworkManagerTest::deleteRemovesOnlyThatProfile()
{
    const QString first =
        menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("Twin"), device()})
            .value(0)
            .toString();
    const QString second =
        menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("Twin"), device()})
            .value(0)
            .toString();
    // Both profiles have the same name, so a deletion by name could take the wrong one or both.
    menu(QStringLiteral("DeleteProfile"), {first});
    QCOMPARE(field(first, QStringLiteral("connection.id")), QString());
    QCOMPARE(field(second, QStringLiteral("connection.id")), QStringLiteral("Twin"));
}

// Each row pairs a menu method with the property of NetworkManager it must change.
void MenuNetworkManagerTest::switchesSetTheManagersFlags_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("property");
    QTest::newRow("networking") << QStringLiteral("SetNetworking")
                                << QStringLiteral("NetworkingEnabled");
    QTest::newRow("Wi-Fi radio") << QStringLiteral("SetWifiRadio")
                                 << QStringLiteral("WirelessEnabled");
}

void MenuNetworkManagerTest::switchesSetTheManagersFlags()
{
    QFETCH(QString, method);
    QFETCH(QString, property);
    // Off first, then on, so that a test that passes leaves the switch on for the next one.
    for (const bool on : {false, true}) {
        menu(method, {on});
        // Polls, because the property may change a little after the method has replied.
        QTRY_COMPARE(NetworkManagerFixture::managerProperty(fixture_.client(), property),
                     QVariant(on));
    }
}

// "error" is the last part of the error name, without ErrorPrefix, and "message" a text the error
// message must contain. The argument "PROFILE" stands for a profile that the test creates first.
void MenuNetworkManagerTest::failuresGetTheirErrorNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("delete unknown") << QStringLiteral("DeleteProfile") << QVariantList{NoSuchUuid}
                                    << QStringLiteral("NotFound") << NoSuchUuid;
    QTest::newRow("activate unknown")
        << QStringLiteral("ActivateProfile") << QVariantList{NoSuchUuid}
        << QStringLiteral("NotFound") << NoSuchUuid;
    QTest::newRow("deactivate unknown")
        << QStringLiteral("DeactivateProfile") << QVariantList{NoSuchUuid}
        << QStringLiteral("NotFound") << NoSuchUuid;
    QTest::newRow("apply unknown") << QStringLiteral("ApplyProfile") << QVariantList{NoSuchUuid}
                                   << QStringLiteral("NotFound") << NoSuchUuid;
    QTest::newRow("autoconnect of unknown")
        << QStringLiteral("GetAutoconnect") << QVariantList{NoSuchUuid}
        << QStringLiteral("NotFound") << NoSuchUuid;
    // 300 does not fit into one part of an IPv4 address, so nmcli refuses it; the profile exists,
    // so the error cannot be NotFound.
    QTest::newRow("manual, address nmcli refuses")
        << QStringLiteral("SetManualIpv4")
        << QVariantList{QStringLiteral("PROFILE"), QStringLiteral("198.51.100.300"), 24u, Gateway,
                        QStringList()}
        << QStringLiteral("InvalidArgument") << QStringLiteral("198.51.100.300");
    // The profile exists but is not up. The empty message fits any text, so this row checks just
    // the error name.
    QTest::newRow("apply inactive")
        << QStringLiteral("ApplyProfile") << QVariantList{QStringLiteral("PROFILE")}
        << QStringLiteral("NotActive") << QString();
    // The password is the text that the test then looks for in the error message and in the
    // service's stderr.
    QTest::newRow("join without a Wi-Fi device")
        << QStringLiteral("JoinWifi")
        << QVariantList{QStringLiteral("GreeterTestNet"), QStringLiteral("secret pw"), false}
        << QStringLiteral("Failed") << QStringLiteral("Error: No Wi-Fi device found.");
}

void MenuNetworkManagerTest::failuresGetTheirErrorNames()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, message);
    // A profile of the device that never comes up by itself.
    if (arguments.value(0) == QStringLiteral("PROFILE")) {
        // Choosing the UUID beforehand saves reading it from nmcli's output. It goes without
        // braces, the form nmcli takes.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QCOMPARE(manager_
                     ->nmcli({QStringLiteral("connection"), QStringLiteral("add"),
                              QStringLiteral("type"), QStringLiteral("ethernet"),
                              QStringLiteral("ifname"), device(), QStringLiteral("connection.uuid"),
                              uuid, QStringLiteral("connection.autoconnect"), QStringLiteral("no")})
                     .failure(),
                 QString());
        // Changes the fetched copy, so the row itself keeps "PROFILE".
        arguments[0] = uuid;
    }

    const QDBusMessage reply = fixture_.callMenu(method, arguments);
    // A call that succeeds has an empty error name, so it fails here as well.
    QVERIFY2(reply.errorName() == ErrorPrefix + error, qPrintable(describe(reply)));
    QVERIFY2(reply.errorMessage().contains(message), qPrintable(describe(reply)));
    QVERIFY(!reply.errorMessage().contains(QStringLiteral("secret pw")));
    QVERIFY(!fixture_.service().takeStderr().contains("secret pw"));
    QCOMPARE(describeSyslog(fixture_.syslog().take()), QStringList());
}

void MenuNetworkManagerTest::cancelReachesNetworkManagerWhileTheActivationWaits()
{
    // DHCP with no server behind the veth: the activation waits, in "connecting",
    // until the cancel disconnects the device.
    const QString uuid =
        menu(QStringLiteral("AddWiredProfile"), {QStringLiteral("Menu DHCP"), device()})
            .value(0)
            .toString();
    // With may-fail off and IPv6 disabled, nothing but an IPv4 address can complete the
    // activation. Otherwise IPv6 alone might bring the profile up and leave nothing to cancel.
    QCOMPARE(
        manager_
            ->nmcli({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid"),
                     uuid, QStringLiteral("ipv4.method"), QStringLiteral("auto"),
                     QStringLiteral("ipv4.may-fail"), QStringLiteral("no"),
                     QStringLiteral("ipv6.method"), QStringLiteral("disabled")})
            .failure(),
        QString());
    QDBusMessage up = QDBusMessage::createMethodCall(
        ServiceFixture::ServiceName, ServiceFixture::MenuPath, ServiceFixture::MenuInterface,
        QStringLiteral("ActivateProfile"));
    up.setArguments({uuid});
    // Sent without waiting, as a blocking call would keep the test from sending the cancel. The
    // timeout of 120 seconds outlasts the wait of up to 20 seconds below, so the call does not
    // time out first.
    QDBusPendingCall pendingUp = fixture_.client().asyncCall(up, 120000);
    // The cancel must meet an activation that NetworkManager has already begun, not one still on
    // its way there.
    QTRY_VERIFY_WITH_TIMEOUT(
        deviceField(QStringLiteral("GENERAL.STATE")).contains(QStringLiteral("connecting")), 20000);

    // Answered while the activation still waits for a DHCP server that never
    // comes, so not behind it; the VM tier measures how soon.
    menu(QStringLiteral("CancelJoin"));
    // Read once, without polling: the device must have left "connecting" by the time CancelJoin
    // replies.
    const QString state = deviceField(QStringLiteral("GENERAL.STATE"));
    QVERIFY2(!state.contains(QStringLiteral("connecting")), qPrintable(state));
    // The reply to the activation may not have arrived yet, but if it has, it must be an error;
    // success would mean that the profile came up after all.
    QVERIFY(!pendingUp.isFinished() || pendingUp.isError());
    // Blocks until the activation has its answer, which the check of the error name needs.
    pendingUp.waitForFinished();
    QCOMPARE(pendingUp.reply().errorName(), ErrorPrefix + QStringLiteral("Cancelled"));
}

// Uses a service of its own, since the one in fixture_ has a NetworkManager behind it.
void MenuNetworkManagerTest::withoutNetworkManagerTheErrorSaysSo()
{
    ServiceFixture alone;
    // Set before the start, so that the service finds the real nmcli and the message checked below
    // is nmcli's own.
    alone.setServicePath(NetworkManagerFixture::nmcliDirectory());
    // start() answers what went wrong as text, empty when the service is up.
    const QString failure = alone.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QDBusMessage reply = alone.callMenu(QStringLiteral("Rescan"));
    QCOMPARE(reply.errorName(), ErrorPrefix + QStringLiteral("NetworkManagerNotRunning"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("Error: NetworkManager is not running."));
}

QTEST_GUILESS_MAIN(MenuNetworkManagerTest)
#include "tst_menunetworkmanager.moc"
