// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "networkmanagerfixture.h"
#include "servicefixture.h"
#include "testaccount.h"

#include <QtTest>
#include <memory>

// The real service with the real nmcli against a real NetworkManager, confined to
// namespaces of its own with a veth pair: every method changes what it says it
// changes, read back from NetworkManager itself.
class NetworkManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, then for each test slot its _data() slot, and init()
    // before each row. The data slots may therefore use device(), which needs a manager that has
    // been started.
    void initTestCase();
    void init();
    void switchSetsTheManagersFlag_data();
    void switchSetsTheManagersFlag();
    void connectionAddCreatesEthernetProfileOnTheDevice_data();
    void connectionAddCreatesEthernetProfileOnTheDevice();
    void manualAllSetsIpv4AndTheProfileComesUp_data();
    void manualAllSetsIpv4AndTheProfileComesUp();
    void manualAllRefusedByNmcliLogsAndKeepsTheProfile_data();
    void manualAllRefusedByNmcliLogsAndKeepsTheProfile();
    void autoMethodSetsAutoAndKeepsTheManualValues_data();
    void autoMethodSetsAutoAndKeepsTheManualValues();
    void connectionDownDeactivatesTheProfile_data();
    void connectionDownDeactivatesTheProfile();
    void setAutoconnectChangesTheFlag_data();
    void setAutoconnectChangesTheFlag();
    void getAutoconnectReadsTheFlag_data();
    void getAutoconnectReadsTheFlag();
    void deletionRemovesTheProfile_data();
    void deletionRemovesTheProfile();
    void everyProfileMethodTakesANameNmcliWouldReadAsSomethingElse_data();
    void everyProfileMethodTakesANameNmcliWouldReadAsSomethingElse();
    void networkManagerAsksPolkitAboutTheGreeterAccount_data();
    void networkManagerAsksPolkitAboutTheGreeterAccount();

private:
    // Dereferences manager_, so it may be called only after initTestCase() has filled the pointer.
    QString device() const { return manager_->value(QStringLiteral("DEVICE")); }
    // Set up by nmcli directly, so that only the method under test goes through
    // the service; each returns nmcli's complaint, or an empty text.
    QString addProfile(const QString &name) const;
    // Gives an existing profile the fixture's Address with a /24 prefix, its Gateway and its
    // NameServer.
    QString makeManual(const QString &name) const;
    QString bringUp(const QString &name) const;

    // One service and one NetworkManager serve all rows of all tests, so what a row changes lasts
    // until init() or the next test undoes it. manager_ is declared after fixture_ and so is
    // destroyed before it.
    ServiceFixture fixture_;
    std::unique_ptr<NetworkManagerFixture> manager_;
};

namespace {

const QString Profile = QStringLiteral("E2E Office");
// No test may create a profile of this name: the rows for a missing profile depend on nmcli not
// finding it.
const QString Missing = QStringLiteral("E2E No Such Profile");
using namespace FixtureNetwork;

// Gives the log as a list of texts, so that one comparison covers all of it: an unexpected line
// fails a test just as a missing one does.
QStringList syslogText(SyslogSink &sink)
{
    return describeSyslog(sink.take());
}

// The call names the test's profile, and nothing is logged; or a profile nobody
// made, and nmcli's failure is.
void addProfileOrMissingRows(const char *profileRow, const QString &subcommand,
                             const QString &method)
{
    // The column names have to match the QFETCH names in the tests that use these rows, and the
    // types have to match too.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("syslog");
    QTest::newRow(profileRow) << Profile << QStringList();
    // The expected line is built from nmcli's subcommand and the D-Bus method, for example
    // "connection down" and "zorvo_network_set_con_down".
    QTest::newRow("missing profile") << Missing << QStringList{failureLine(subcommand, method)};
}

} // namespace

void NetworkManagerTest::initTestCase()
{
    // manager_ is still empty here and is handed over to be filled. The check in init() stops a
    // row if it stayed empty.
    NetworkManagerFixture::startBehindService(fixture_, NetworkManagerFixture::Kind::NetworkManager,
                                              QStringLiteral("networkmanager"), manager_);
}

// Brings the shared NetworkManager back to a known state before each row, whatever the row before
// it did or however it failed.
void NetworkManagerTest::init()
{
    QVERIFY(manager_);
    // Lets the rows reuse the same profile name. Without it a second "E2E Office" would be added
    // beside the first, since NetworkManager allows several profiles with one name, and a lookup
    // by name would be ambiguous.
    manager_->deleteProfiles(Ethernet);
    // The row "networking off" leaves networking disabled, and no profile could be brought up
    // after it.
    QCOMPARE(manager_->nmcli({QStringLiteral("networking"), QStringLiteral("on")}).failure(),
             QString());
    // Comes last, so that each row starts with records cleared after the clean-up.
    fixture_.clearRecords();
}

// The new profile is bound to the test's device and keeps nmcli's defaults for the rest. Tests
// rely on two of them: ipv4.method is "auto" and no address is set.
QString NetworkManagerTest::addProfile(const QString &name) const
{
    return manager_
        ->nmcli({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("con-name"),
                 name, QStringLiteral("ifname"), device(), QStringLiteral("type"),
                 QStringLiteral("ethernet")})
        .failure();
}

// Sets the method together with the addresses in one modify, because NetworkManager refuses a
// profile whose method is "manual" and which has no address.
QString NetworkManagerTest::makeManual(const QString &name) const
{
    return manager_
        ->nmcli({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"), name,
                 QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                 QStringLiteral("ipv4.addresses"), Address + QStringLiteral("/24"),
                 QStringLiteral("ipv4.gateway"), Gateway, QStringLiteral("ipv4.dns"), NameServer})
        .failure();
}

// nmcli waits for the activation to end, so an empty result means that the profile is up and not
// merely on its way. The word "id" before the name makes nmcli take the next argument as a name,
// even when that is "uuid" or "-a".
QString NetworkManagerTest::bringUp(const QString &name) const
{
    return manager_
        ->nmcli({QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("id"), name})
        .failure();
}

void NetworkManagerTest::switchSetsTheManagersFlag_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("nmcliSwitch"); // the same switch in nmcli's words
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("value");
    const struct
    {
        const char *name;
        QString method;
        QStringList nmcliSwitch;
        QString property;
    } switches[] = {
        {"networking",
         QStringLiteral("nmNetworkSwitch"),
         {QStringLiteral("networking")},
         QStringLiteral("NetworkingEnabled")},
        {"radio",
         QStringLiteral("nmWifiSwitch"),
         {QStringLiteral("radio"), QStringLiteral("wifi")},
         QStringLiteral("WirelessEnabled")},
    };
    // Two switches give four rows: "networking off", "networking on after off" and the same pair
    // for "radio". The row with true comes second, so each switch is left on at the end.
    for (const auto &row : switches) {
        QTest::addRow("%s off", row.name) << row.method << row.nmcliSwitch << row.property << false;
        QTest::addRow("%s on after off", row.name)
            << row.method << row.nmcliSwitch << row.property << true;
    }
}

// The flag is first set the other way, so that only the call can have changed it.
void NetworkManagerTest::switchSetsTheManagersFlag()
{
    QFETCH(QString, method);
    QFETCH(QStringList, nmcliSwitch);
    QFETCH(QString, property);
    QFETCH(bool, value);
    // For value true the switch is first turned off, for false it is turned on. In the row "radio
    // off" this runs "nmcli radio wifi on", then nmWifiSwitch(false), and WirelessEnabled must
    // read false.
    const QString otherWay = value ? QStringLiteral("off") : QStringLiteral("on");
    QCOMPARE(manager_->nmcli(nmcliSwitch + QStringList{otherWay}).failure(), QString());
    QCOMPARE(fixture_.call(method, {value}).type(), QDBusMessage::ReplyMessage);
    // Read from NetworkManager's own D-Bus property and not through nmcli, so the check does not
    // depend on the tool that set the flag up.
    QCOMPARE(NetworkManagerFixture::managerProperty(fixture_.client(), property), QVariant(value));
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());
}

void NetworkManagerTest::connectionAddCreatesEthernetProfileOnTheDevice_data()
{
    // The second name holds what a shell would split, expand or end a command at, and must arrive
    // as one argument. Its %1 becomes the fixture's directory, where the test later looks for the
    // file "executed".
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Office");
    // The marker shows whether anything ran the $(…) part.
    QTest::newRow("blanks, quotes, semicolon, command, non-ASCII")
        << QStringLiteral("a b 'c' \"d\";e $(touch %1/executed) Grüße Ωmega")
               .arg(fixture_.directory());
}

void NetworkManagerTest::connectionAddCreatesEthernetProfileOnTheDevice()
{
    QFETCH(QString, name);
    QCOMPARE(fixture_.call(QStringLiteral("nmConnAdd"), {name, device()}).type(),
             QDBusMessage::ReplyMessage);
    // The profile is looked up by the name that was passed in, so a name that was cut, split or
    // expanded on its way fails here.
    QCOMPARE(manager_->profileField(name, QStringLiteral("connection.id")), name);
    QCOMPARE(manager_->profileField(name, QStringLiteral("connection.interface-name")), device());
    // The type matters to the other tests as well: init() deletes profiles by this type, and one
    // of another type would be left behind for later rows.
    QCOMPARE(manager_->profileField(name, QStringLiteral("connection.type")), Ethernet);
    // The file would exist if a shell had run the $(touch …) in the second name. For the plain
    // name nothing could create it.
    QVERIFY(!QFile::exists(fixture_.directory() + QStringLiteral("/executed")));
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());
}

void NetworkManagerTest::manualAllSetsIpv4AndTheProfileComesUp_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("nameServers");
    QTest::newRow("/24, one name server") << Address << QStringLiteral("24") << NameServer;
    // The mask is a prefix length and differs from the other row's 24, so a fixed /24 in the
    // method would show. The name servers go in as one text, joined by a comma without a blank,
    // and are expected back in the same form.
    QTest::newRow("/25, two name servers")
        << QStringLiteral("198.51.100.66") << QStringLiteral("25")
        << NameServer + QStringLiteral(",203.0.113.54");
}

void NetworkManagerTest::manualAllSetsIpv4AndTheProfileComesUp()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, nameServers);
    QCOMPARE(addProfile(Profile), QString());

    // A method return alone proves little: the test of refused values below gets one too although
    // nmcli fails. Success shows in the profile's fields and in the empty log.
    QCOMPARE(fixture_
                 .call(QStringLiteral("zorvo_network_set_manualall"),
                       {Profile, address, mask, Gateway, nameServers})
                 .type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.method")),
             QStringLiteral("manual"));
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.addresses")),
             address + QLatin1Char('/') + mask);
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.gateway")), Gateway);
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.dns")), nameServers);
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());

    // The stored values might still be unusable, so the profile is activated as well. This goes
    // straight to nmcli, after the method's log has been compared.
    QCOMPARE(bringUp(Profile), QString());
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("GENERAL.STATE")),
             QStringLiteral("activated"));
    // The answer to the peer's ping shows that the address is really on the device and reachable
    // across the veth pair, not just stored in the profile.
    QVERIFY2(manager_->peerGetsPingReply(address), "the peer gets no answer from the profile");
}

void NetworkManagerTest::manualAllRefusedByNmcliLogsAndKeepsTheProfile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    // Each row has one cause of failure. The address row has 300 where an octet ends at 255, the
    // prefix row has 33 where IPv4 ends at 32, and the row for the missing profile has valid
    // values, so that the name alone is at fault.
    QTest::newRow("empty address and mask") << Profile << QString() << QString();
    QTest::newRow("address out of range")
        << Profile << QStringLiteral("198.51.100.300") << QStringLiteral("24");
    QTest::newRow("prefix out of range") << Profile << Address << QStringLiteral("33");
    QTest::newRow("missing profile") << Missing << Address << QStringLiteral("24");
}

void NetworkManagerTest::manualAllRefusedByNmcliLogsAndKeepsTheProfile()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QCOMPARE(addProfile(Profile), QString());

    // The caller gets an ordinary method return even though nmcli refuses the values. The failure
    // shows in the system log only.
    QCOMPARE(fixture_
                 .call(QStringLiteral("zorvo_network_set_manualall"),
                       {name, address, mask, Gateway, NameServer})
                 .type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(syslogText(fixture_.syslog()),
             QStringList{failureLine(QStringLiteral("connection modify"),
                                     QStringLiteral("zorvo_network_set_manualall"))});
    // The profile must be as addProfile() left it, "auto" and without an address. A method that
    // set the fields one after the other could leave some of them changed. In the row for the
    // missing profile this shows that no other profile was modified instead.
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.method")),
             QStringLiteral("auto"));
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.addresses")), QString());
    // Modifying a profile that does not exist must not create it.
    QVERIFY(!manager_->profileExists(Missing));
}

void NetworkManagerTest::autoMethodSetsAutoAndKeepsTheManualValues_data()
{
    addProfileOrMissingRows("manual profile", QStringLiteral("connection modify"),
                            QStringLiteral("zorvo_network_set_automethod"));
}

void NetworkManagerTest::autoMethodSetsAutoAndKeepsTheManualValues()
{
    QFETCH(QString, name);
    QFETCH(QStringList, syslog);
    QCOMPARE(addProfile(Profile), QString());
    // A new profile is already "auto", so without this step the call would have nothing to change
    // and the test would pass even if the method did nothing.
    QCOMPARE(makeManual(Profile), QString());

    QCOMPARE(fixture_.call(QStringLiteral("zorvo_network_set_automethod"), {name}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(syslogText(fixture_.syslog()), syslog);
    // In the row for the missing profile, "E2E Office" is a bystander and has to stay "manual".
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.method")),
             name == Profile ? QStringLiteral("auto") : QStringLiteral("manual"));
    // nmcli leaves the manual address, gateway and name server in the profile.
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.addresses")),
             Address + QStringLiteral("/24"));
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.gateway")), Gateway);
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("ipv4.dns")), NameServer);
}

void NetworkManagerTest::connectionDownDeactivatesTheProfile_data()
{
    addProfileOrMissingRows("active profile", QStringLiteral("connection down"),
                            QStringLiteral("zorvo_network_set_con_down"));
}

void NetworkManagerTest::connectionDownDeactivatesTheProfile()
{
    QFETCH(QString, name);
    QFETCH(QStringList, syslog);
    QCOMPARE(addProfile(Profile), QString());
    QCOMPARE(makeManual(Profile), QString());
    // Made manual first, so that the activation does not wait for a DHCP answer.
    QCOMPARE(bringUp(Profile), QString());
    // Makes sure of the starting point: if the profile were not up, the empty state expected after
    // the call would prove nothing.
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("GENERAL.STATE")),
             QStringLiteral("activated"));

    QCOMPARE(fixture_.call(QStringLiteral("zorvo_network_set_con_down"), {name}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(syslogText(fixture_.syslog()), syslog);
    // nmcli shows GENERAL.STATE for an active profile only, so an empty text means that it is
    // down. When the call names the missing profile, "E2E Office" must still be up.
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("GENERAL.STATE")),
             name == Profile ? QString() : QStringLiteral("activated"));
    // Taking a profile down must not delete it.
    QVERIFY(manager_->profileExists(Profile));
}

void NetworkManagerTest::setAutoconnectChangesTheFlag_data()
{
    // "value" is what the call passes, "reply" the boolean it returns and "flag" what the profile
    // holds afterwards.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QString>("flag");
    QTest::newRow("yes to no") << Profile << false << true << QStringLiteral("no");
    QTest::newRow("no to yes") << Profile << true << true << QStringLiteral("yes");
    // The call asks for false, so the test first sets "E2E Office" to "yes". The flag still being
    // "yes" afterwards shows that the call changed no other profile.
    QTest::newRow("missing profile") << Missing << false << false << QStringLiteral("yes");
}

void NetworkManagerTest::setAutoconnectChangesTheFlag()
{
    QFETCH(QString, name);
    QFETCH(bool, value);
    QFETCH(bool, reply);
    QFETCH(QString, flag);
    QCOMPARE(addProfile(Profile), QString());
    // The flag starts as the opposite of the value passed: for value true it is set to "no", so
    // only the call can have made it "yes".
    QCOMPARE(manager_
                 ->nmcli({QStringLiteral("connection"), QStringLiteral("modify"),
                          QStringLiteral("id"), Profile, QStringLiteral("connection.autoconnect"),
                          value ? QStringLiteral("no") : QStringLiteral("yes")})
                 .failure(),
             QString());

    // The whole argument list is compared, so the reply has to hold exactly one boolean. It is
    // false when the profile is missing.
    QCOMPARE(
        fixture_.call(QStringLiteral("zorvo_network_set_autoconnect"), {name, value}).arguments(),
        QVariantList{reply});
    QCOMPARE(manager_->profileField(Profile, QStringLiteral("connection.autoconnect")), flag);
    // Nothing is logged for the missing profile either. Unlike the methods tested above, this one
    // tells its caller of the failure through the reply.
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());
}

void NetworkManagerTest::getAutoconnectReadsTheFlag_data()
{
    // "profile" is the one the test creates, "name" the one the call asks about. They differ in
    // the row for the missing profile only.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("reply");
    // Lines of the output file that start like the flag's own.
    QTest::addColumn<int>("flagLines");
    QTest::newRow("yes") << Profile << false << Profile << QStringLiteral("yes") << true << 1;
    QTest::newRow("no") << Profile << false << Profile << QStringLiteral("no") << false << 1;
    // The existing profile has the flag "yes", so a true reply would mean that the wrong profile
    // was read. A false reply does not tell a missing profile from one whose flag is "no".
    QTest::newRow("missing profile")
        << Profile << false << Missing << QStringLiteral("yes") << false << 0;

    // These names contain the text of a flag line, but not at the start of a line, so one line is
    // counted for each. The real flag is the opposite of what the name says, so a search for the
    // text anywhere in the output would give the wrong reply.
    const QString saysYes = QStringLiteral("E2E Office autoconnect: yes");
    const QString saysNo = QStringLiteral("E2E Office autoconnect: no");
    QTest::newRow("name says yes, flag no")
        << saysYes << false << saysYes << QStringLiteral("no") << false << 1;
    QTest::newRow("name says no, flag yes")
        << saysNo << false << saysNo << QStringLiteral("yes") << true << 1;
    // nmcli prints the name as it is: its second line comes out as a line of its
    // own, before the real flag and, while the profile is up, after it too.
    const QString forges = QStringLiteral("E2E x\nconnection.autoconnect:                 yes");
    // Three lines start like the flag's: the forged one before it, the real one and the forged one
    // after it. Both forged lines say "yes", so taking the first match or the last would return
    // true here, where false is right.
    QTest::newRow("name forges flag lines, flag no")
        << forges << true << forges << QStringLiteral("no") << false << 3;
    QTest::newRow("name forges flag lines, flag yes")
        << forges << true << forges << QStringLiteral("yes") << true << 3;
}

void NetworkManagerTest::getAutoconnectReadsTheFlag()
{
    QFETCH(QString, profile);
    QFETCH(bool, up);
    QFETCH(QString, name);
    QFETCH(QString, flag);
    QFETCH(bool, reply);
    QFETCH(int, flagLines);
    QCOMPARE(addProfile(profile), QString());
    QCOMPARE(
        manager_
            ->nmcli({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"),
                     profile, QStringLiteral("connection.autoconnect"), flag})
            .failure(),
        QString());
    // The forged line after the real flag appears only while the profile is active. The manual
    // address lets it come up without DHCP.
    if (up) {
        QCOMPARE(makeManual(profile), QString());
        QCOMPARE(bringUp(profile), QString());
    }

    QCOMPARE(fixture_.call(QStringLiteral("zorvo_network_get_autoconnect"), {name}).arguments(),
             QVariantList{reply});
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());
    // Counts the matching lines in the output file behind the reply. This proves that the forged
    // lines were really there: if nmcli stopped printing the name as it is, the reply could be
    // right without the case having been tested.
    int linesLikeTheFlag = 0;
    for (const QByteArray &line : fileContent(fixture_.tmpPath(AutoconnectFile)).split('\n'))
        linesLikeTheFlag += line.startsWith("connection.autoconnect:") ? 1 : 0;
    QCOMPARE(linesLikeTheFlag, flagLines);
}

void NetworkManagerTest::deletionRemovesTheProfile_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("syslog");
    QTest::newRow("nmConnDelete") << QStringLiteral("nmConnDelete") << Profile << QStringList();
    // The two methods differ here: nmConnDelete stays silent about a profile that does not exist,
    // while zorvo_network_del_ethernet_con logs nmcli's failure.
    QTest::newRow("nmConnDelete, missing profile")
        << QStringLiteral("nmConnDelete") << Missing << QStringList();
    QTest::newRow("zorvo_network_del_ethernet_con")
        << QStringLiteral("zorvo_network_del_ethernet_con") << Profile << QStringList();
    QTest::newRow("zorvo_network_del_ethernet_con, missing profile")
        << QStringLiteral("zorvo_network_del_ethernet_con") << Missing
        << QStringList{failureLine(QStringLiteral("connection delete"),
                                   QStringLiteral("zorvo_network_del_ethernet_con"))};
}

void NetworkManagerTest::deletionRemovesTheProfile()
{
    QFETCH(QString, method);
    QFETCH(QString, name);
    QFETCH(QStringList, syslog);
    QCOMPARE(addProfile(Profile), QString());

    // Both methods reply with a plain return, whether or not there was a profile to delete. What
    // happened shows in the log and in the profiles that are left.
    QCOMPARE(fixture_.call(method, {name}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(syslogText(fixture_.syslog()), syslog);
    // The profile is gone if the call named it, and has to survive a call that named the missing
    // one.
    QCOMPARE(manager_->profileExists(Profile), name != Profile);
}

void NetworkManagerTest::everyProfileMethodTakesANameNmcliWouldReadAsSomethingElse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("deletion");
    // nmcli's ask mode, its help and its terse output, and a name it never took for
    // an option; its usage ("help" and each beginning of it) and its selectors in a
    // name's place; each deleted by one of the two methods.
    const struct
    {
        const char *name;
        const char *deletion;
    } rows[] = {{"-a", "nmConnDelete"},   {"--ask", "zorvo_network_del_ethernet_con"},
                {"-h", "nmConnDelete"},   {"--help", "zorvo_network_del_ethernet_con"},
                {"-t", "nmConnDelete"},   {"-cafe-", "zorvo_network_del_ethernet_con"},
                {"help", "nmConnDelete"}, {"h", "zorvo_network_del_ethernet_con"},
                {"id", "nmConnDelete"},   {"uuid", "zorvo_network_del_ethernet_con"},
                {"path", "nmConnDelete"}, {"filename", "zorvo_network_del_ethernet_con"},
                {"apath", "nmConnDelete"}};
    // The name is also the row's tag, so a failing row shows at once which word was misread.
    for (const auto &row : rows)
        QTest::newRow(row.name) << QString::fromUtf8(row.name) << QString::fromUtf8(row.deletion);
}

// Each method that names a profile reaches the profile of that name, read back
// from NetworkManager, with nothing in the system log.
void NetworkManagerTest::everyProfileMethodTakesANameNmcliWouldReadAsSomethingElse()
{
    QFETCH(QString, name);
    QFETCH(QString, deletion);
    const auto call = [this](const QString &method, const QVariantList &arguments) {
        return fixture_.call(method, arguments);
    };

    // The steps from here on build on each other with one profile: it is created, changed, brought
    // up, taken down and deleted last.
    QCOMPARE(call(QStringLiteral("nmConnAdd"), {name, device()}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(manager_->profileField(name, QStringLiteral("connection.id")), name);

    // Starts with false because a new profile connects automatically by default, so this is a real
    // change.
    QCOMPARE(call(QStringLiteral("zorvo_network_set_autoconnect"), {name, false}).arguments(),
             QVariantList{true});
    // Read directly, because the false expected from the getter next is also what it returns for a
    // profile it cannot find.
    QCOMPARE(manager_->profileField(name, QStringLiteral("connection.autoconnect")),
             QStringLiteral("no"));
    QCOMPARE(call(QStringLiteral("zorvo_network_get_autoconnect"), {name}).arguments(),
             QVariantList{false});
    QCOMPARE(call(QStringLiteral("zorvo_network_set_autoconnect"), {name, true}).arguments(),
             QVariantList{true});
    // A true reply cannot come from a failed lookup, so this confirms that the getter reads the
    // profile of this name.
    QCOMPARE(call(QStringLiteral("zorvo_network_get_autoconnect"), {name}).arguments(),
             QVariantList{true});

    // Comes before the activation, which needs an address of its own, and gives
    // zorvo_network_set_automethod below something to change back.
    QCOMPARE(call(QStringLiteral("zorvo_network_set_manualall"),
                  {name, Address, QStringLiteral("24"), Gateway, NameServer})
                 .type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(manager_->profileField(name, QStringLiteral("ipv4.method")), QStringLiteral("manual"));
    QCOMPARE(manager_->profileField(name, QStringLiteral("ipv4.addresses")),
             Address + QStringLiteral("/24"));

    // Activated directly through nmcli, so that zorvo_network_set_con_down has an active profile
    // to take down.
    QCOMPARE(bringUp(name), QString());
    QCOMPARE(call(QStringLiteral("zorvo_network_set_con_down"), {name}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(manager_->profileField(name, QStringLiteral("GENERAL.STATE")), QString());

    QCOMPARE(call(QStringLiteral("zorvo_network_set_automethod"), {name}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(manager_->profileField(name, QStringLiteral("ipv4.method")), QStringLiteral("auto"));

    QCOMPARE(call(deletion, {name}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!manager_->profileExists(name));
    // Nothing has cleared the log since init(), so this one check covers all the calls above.
    QCOMPARE(syslogText(fixture_.syslog()), QStringList());
}

void NetworkManagerTest::networkManagerAsksPolkitAboutTheGreeterAccount_data()
{
    // "refusal" is a part of nmcli's error text and is used only in rows that are not allowed.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("read the state")
        << QStringList{QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("STATE"),
                       QStringLiteral("general")}
        << true << QString();
    // Refused in a login session too: polkit asks for an administrator's password.
    QTest::newRow("add a profile")
        << QStringList{QStringLiteral("connection"), QStringLiteral("add"),
                       QStringLiteral("con-name"),   Profile,
                       QStringLiteral("ifname"),     device(),
                       QStringLiteral("type"),       QStringLiteral("ethernet")}
        << false << QStringLiteral("Insufficient privileges");
}

// Straight to NetworkManager, not through the service, the greeter account gets
// what polkit gives it on this machine: the fixture behaves like a stock machine.
void NetworkManagerTest::networkManagerAsksPolkitAboutTheGreeterAccount()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, allowed);
    QFETCH(QString, refusal);
    TestAccount greeter;
    // The account's user and group ids are needed to run nmcli as that user, so the test cannot go
    // on without them.
    QVERIFY(ensureAccount(QStringLiteral(TEST_GREETER_USER), greeter));

    const CommandResult result = manager_->nmcliAs(greeter.uid, greeter.gid, arguments);
    if (allowed) {
        QCOMPARE(result.failure(), QString());
    } else {
        // Both conditions are needed: nmcli also exits with an error for a mistaken argument, and
        // that must not pass for a refusal by polkit.
        QVERIFY2(result.exitCode != 0 && QString::fromUtf8(result.err).contains(refusal),
                 qPrintable(QStringLiteral("exit %1: %2")
                                .arg(result.exitCode)
                                .arg(QString::fromUtf8(result.err))));
        // init() has deleted earlier profiles, so one of this name could only come from the call
        // that was refused.
        QVERIFY(!manager_->profileExists(Profile));
    }
}

// Provides a main() with a QCoreApplication, so the test has an event loop but needs no display.
// The .moc file has to be included because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(NetworkManagerTest)
#include "tst_networkmanager.moc"
