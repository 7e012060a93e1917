// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QtTest>

// The six connection-profile methods: their argv, and which of them log a failure.
class ProfilesTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // QtTest takes each _data() slot as the table of the slot it is named after and runs that slot
    // once per row.
    void methodRunsItsArgv_data();
    void methodRunsItsArgv();
    void failureLineOnlyWhereTested_data();
    void failureLineOnlyWhereTested();
};

namespace {

// Decodes each literal as UTF-8, so that rows can be written as plain brace lists. An empty
// literal stays an element: strings({"", ""}) is a list of two empty strings, not an empty list,
// which the rows with empty arguments rely on.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Gives every string a QVariant of its own, so that five texts become five string arguments of the
// call rather than one argument holding a list.
QVariantList variants(const QStringList &texts)
{
    QVariantList list;
    for (const QString &text : texts)
        list.append(text);
    return list;
}

} // namespace

void ProfilesTest::methodRunsItsArgv_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QString hostile = QStringLiteral("Büro \"LAN\"; rm -rf / | $(id) `id` \\ 'x' <y>");
    QTest::newRow("add") << QStringLiteral("nmConnAdd") << strings({"Office", "eth0"})
                         << strings({"connection", "add", "con-name", "Office", "ifname", "eth0",
                                     "type", "ethernet"});
    QTest::newRow("add, hostile") << QStringLiteral("nmConnAdd") << QStringList{hostile, hostile}
                                  << QStringList{
                                         QStringLiteral("connection"), QStringLiteral("add"),
                                         QStringLiteral("con-name"),   hostile,
                                         QStringLiteral("ifname"),     hostile,
                                         QStringLiteral("type"),       QStringLiteral("ethernet")};
    QTest::newRow("add, empty") << QStringLiteral("nmConnAdd") << strings({"", ""})
                                << strings({"connection", "add", "con-name", "", "ifname", "",
                                            "type", "ethernet"});
    QTest::newRow("delete") << QStringLiteral("nmConnDelete") << QStringList{hostile}
                            << QStringList{QStringLiteral("connection"), QStringLiteral("delete"),
                                           hostile};
    QTest::newRow("delete, empty")
        << QStringLiteral("nmConnDelete") << strings({""}) << strings({"connection", "delete", ""});
    QTest::newRow("manual") << QStringLiteral("zorvo_network_set_manualall")
                            << strings(
                                   {"Office", "198.51.100.7", "24", "198.51.100.1", "203.0.113.53"})
                            << strings({"connection", "modify", "Office", "ipv4.method", "manual",
                                        "ipv4.address", "198.51.100.7/24", "ipv4.gateway",
                                        "198.51.100.1", "ipv4.dns", "203.0.113.53"});
    QTest::newRow("manual, all empty")
        << QStringLiteral("zorvo_network_set_manualall") << strings({"", "", "", "", ""})
        << strings({"connection", "modify", "", "ipv4.method", "manual", "ipv4.address", "/",
                    "ipv4.gateway", "", "ipv4.dns", ""});
    QTest::newRow("manual, mask empty")
        << QStringLiteral("zorvo_network_set_manualall")
        << strings({"n", "198.51.100.7", "", "g", "d"})
        << strings({"connection", "modify", "n", "ipv4.method", "manual", "ipv4.address",
                    "198.51.100.7/", "ipv4.gateway", "g", "ipv4.dns", "d"});
    QTest::newRow("manual, prefix in address, dotted mask")
        << QStringLiteral("zorvo_network_set_manualall")
        << strings({"n", "198.51.100.7/24", "255.255.255.0", "", "203.0.113.53, 203.0.113.54 x"})
        << strings({"connection", "modify", "n", "ipv4.method", "manual", "ipv4.address",
                    "198.51.100.7/24/255.255.255.0", "ipv4.gateway", "", "ipv4.dns",
                    "203.0.113.53, 203.0.113.54 x"});
    QTest::newRow("manual, hostile") << QStringLiteral("zorvo_network_set_manualall")
                                     << QStringList{hostile, hostile, hostile, hostile, hostile}
                                     << QStringList{QStringLiteral("connection"),
                                                    QStringLiteral("modify"),
                                                    hostile,
                                                    QStringLiteral("ipv4.method"),
                                                    QStringLiteral("manual"),
                                                    QStringLiteral("ipv4.address"),
                                                    hostile + QLatin1Char('/') + hostile,
                                                    QStringLiteral("ipv4.gateway"),
                                                    hostile,
                                                    QStringLiteral("ipv4.dns"),
                                                    hostile};
    QTest::newRow("ethernet delete")
        << QStringLiteral("zorvo_network_del_ethernet_con") << QStringList{hostile}
        << QStringList{QStringLiteral("connection"), QStringLiteral("delete"), hostile};
    QTest::newRow("automatic") << QStringLiteral("zorvo_network_set_automethod")
                               << strings({"Wired connection 1"})
                               << strings({"connection", "modify", "Wired connection 1",
                                           "ipv4.method", "auto"});
    QTest::newRow("automatic, empty")
        << QStringLiteral("zorvo_network_set_automethod") << strings({""})
        << strings({"connection", "modify", "", "ipv4.method", "auto"});
    QTest::newRow("down") << QStringLiteral("zorvo_network_set_con_down") << QStringList{hostile}
                          << QStringList{QStringLiteral("connection"), QStringLiteral("down"),
                                         hostile};
    // nmcli would take these for its own options; after "id" it takes them for names.
    QTest::newRow("add, name like an option")
        << QStringLiteral("nmConnAdd") << strings({"-a", "eth0"})
        << strings({"connection", "add", "con-name", "-a", "ifname", "eth0", "type", "ethernet"});
    QTest::newRow("delete, name like an option")
        << QStringLiteral("nmConnDelete") << strings({"--ask"})
        << strings({"connection", "delete", "id", "--ask"});
    QTest::newRow("delete, dash inside the name")
        << QStringLiteral("nmConnDelete") << strings({"Office-2 -a"})
        << strings({"connection", "delete", "Office-2 -a"});
    QTest::newRow("manual, name like an option")
        << QStringLiteral("zorvo_network_set_manualall")
        << strings({"-h", "198.51.100.7", "24", "198.51.100.1", "203.0.113.53"})
        << strings({"connection", "modify", "id", "-h", "ipv4.method", "manual", "ipv4.address",
                    "198.51.100.7/24", "ipv4.gateway", "198.51.100.1", "ipv4.dns", "203.0.113.53"});
    QTest::newRow("ethernet delete, name like an option")
        << QStringLiteral("zorvo_network_del_ethernet_con") << strings({"-"})
        << strings({"connection", "delete", "id", "-"});
    QTest::newRow("automatic, name like an option")
        << QStringLiteral("zorvo_network_set_automethod") << strings({"--help"})
        << strings({"connection", "modify", "id", "--help", "ipv4.method", "auto"});
    QTest::newRow("down, name like an option")
        << QStringLiteral("zorvo_network_set_con_down") << strings({"-cafe-"})
        << strings({"connection", "down", "id", "-cafe-"});
    // nmcli reads these as its own keywords in a name's place: "help" and each
    // beginning of it print the usage, the others select how the next word names
    // a profile. Words close to them are names.
    const struct
    {
        const char *name;
        bool keyword;
    } keywords[] = {{"help", true},      {"h", true},     {"hel", true},      {"id", true},
                    {"uuid", true},      {"path", true},  {"filename", true}, {"apath", true},
                    {"helpful", false},  {"Help", false}, {"ids", false},     {"hp", false},
                    {"id Office", false}};
    const struct
    {
        const char *method;
        const char *subcommand;
        QStringList after;
    } namers[] = {{"nmConnDelete", "delete", {}},
                  {"zorvo_network_del_ethernet_con", "delete", {}},
                  {"zorvo_network_set_automethod", "modify", strings({"ipv4.method", "auto"})},
                  {"zorvo_network_set_con_down", "down", {}}};
    for (const auto &keyword : keywords) {
        for (const auto &namer : namers) {
            const QString name = QString::fromUtf8(keyword.name);
            QTest::addRow("%s, named %s", namer.method, keyword.name)
                << QString::fromUtf8(namer.method) << QStringList{name}
                << strings({"connection", namer.subcommand}) +
                       (keyword.keyword ? QStringList{QStringLiteral("id"), name}
                                        : QStringList{name}) +
                       namer.after;
        }
    }
    QTest::newRow("manual, named help")
        << QStringLiteral("zorvo_network_set_manualall")
        << strings({"help", "198.51.100.7", "24", "198.51.100.1", "203.0.113.53"})
        << strings({"connection", "modify", "id", "help", "ipv4.method", "manual", "ipv4.address",
                    "198.51.100.7/24", "ipv4.gateway", "198.51.100.1", "ipv4.dns", "203.0.113.53"});
    QTest::newRow("add, named id")
        << QStringLiteral("nmConnAdd") << strings({"id", "help"})
        << strings({"connection", "add", "con-name", "id", "ifname", "help", "type", "ethernet"});
}

void ProfilesTest::methodRunsItsArgv()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    // nmcli prints something here so that the checks below mean more: its text must show up
    // neither in the reply nor in the log.
    fixture_.nmcli().setStdout("Connection successfully added.\n");

    const QDBusMessage reply = fixture_.call(method, variants(arguments));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The methods return nothing, so a successful call gives a reply without arguments.
    QVERIFY(reply.arguments().isEmpty());

    verifyOnePlainRun(expected);
    // A failed check inside verifyOnePlainRun() returns only from that helper. Without this test
    // the slot would go on and pile further failures on the first.
    if (QTest::currentTestFailed())
        return;
    // Success is silent, both on stderr and in syslog.
    QCOMPARE(fixture_.service().takeStderr(), QByteArray());
    QVERIFY(fixture_.syslog().take().isEmpty());
}

// Crosses the six methods with the two failures into twelve rows, named like "nmConnAdd, exit 10".
void ProfilesTest::failureLineOnlyWhereTested_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("argumentCount");
    QTest::addColumn<QString>("subcommand"); // empty: the method logs nothing
    QTest::addColumn<NmcliFailure>("failure");

    // argumentCount has to match the number of strings the method takes, five for the manual
    // settings, for the call to reach it. subcommand is the part of the expected log line that
    // depends on the nmcli command; the method's name is the other part.
    const struct
    {
        const char *method;
        int argumentCount;
        const char *subcommand;
    } methods[] = {
        {"nmConnAdd", 2, ""},
        {"nmConnDelete", 1, ""},
        {"zorvo_network_set_manualall", 5, "connection modify"},
        {"zorvo_network_del_ethernet_con", 1, "connection delete"},
        {"zorvo_network_set_automethod", 1, "connection modify"},
        {"zorvo_network_set_con_down", 1, "connection down"},
    };
    // In the first case nmcli runs and reports an error, in the second there is no nmcli to run.
    // The expected line is built without the failure, so both must be logged alike.
    const struct
    {
        const char *name;
        NmcliFailure failure;
    } failures[] = {{"exit 10", NmcliFailure::ExitCode10},
                    {"missing nmcli", NmcliFailure::Missing}};
    for (const auto &row : methods) {
        for (const auto &failure : failures) {
            QTest::addRow("%s, %s", row.method, failure.name)
                << QString::fromUtf8(row.method) << row.argumentCount
                << QString::fromUtf8(row.subcommand) << failure.failure;
        }
    }
}

void ProfilesTest::failureLineOnlyWhereTested()
{
    QFETCH(QString, method);
    QFETCH(int, argumentCount);
    QFETCH(QString, subcommand);
    QFETCH(NmcliFailure, failure);
    // The failure has to be arranged before the call, since nmcli runs during it.
    fixture_.nmcli().fail(failure);

    // Every argument gets the same text, so that one search of the log further down covers them
    // all.
    QVariantList arguments;
    for (int i = 0; i < argumentCount; ++i)
        arguments.append(QStringLiteral("no such profile"));
    const QDBusMessage reply = fixture_.call(method, arguments);
    // A failed nmcli still gives an ordinary, empty reply: the caller cannot learn of the failure
    // from it.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(reply.arguments().isEmpty());

    // The whole list is compared, so a second line fails the test just as a missing one does. For
    // the two methods with an empty subcommand the list must be empty.
    const QStringList expected =
        subcommand.isEmpty() ? QStringList() : QStringList{failureLine(subcommand, method)};
    const QStringList logged = describeSyslog(fixture_.syslog().take());
    QCOMPARE(logged, expected);
    // The caller's text must stay out of the log, even when the line tells of a failure that
    // concerns it.
    QVERIFY(!logged.join(QString()).contains(QLatin1String("no such profile")));
    // A failed or missing nmcli must not end the service.
    QVERIFY(fixture_.service().isRunning());
}

QTEST_GUILESS_MAIN(ProfilesTest)
#include "tst_profiles.moc"
