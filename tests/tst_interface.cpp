// SPDX-License-Identifier: GPL-2.0-or-later
#include "readfile.h"
#include "servicetestcase.h"

#include <QDBusMetaType>
#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>

#ifndef GENERATED_INTERFACE_XML
#error "GENERATED_INTERFACE_XML must name the XML built from the class declaration"
#endif

// What the greeter sees of the bus interface: introspection and call matching.
class InterfaceTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void introspectionAndTheBuiltXmlListTheThirteenMethods();
    void commandLineClientSeesTheInterface();
    void nonMatchingCallsGetTheBusErrorAndRunNothing_data();
    void nonMatchingCallsGetTheBusErrorAndRunNothing();
};

namespace {

// Each method in declaration order with its arguments as "direction type name",
// in the order the bus library describes them (the result first).
const QStringList ExpectedMethods = {
    QStringLiteral("execConnWifiPWD(out b, in s connName, in s password)"),
    QStringLiteral("execConnWifiHiden(in s connName, in s password)"),
    QStringLiteral("exitGreeterHelp()"),
    QStringLiteral("nmNetworkSwitch(in b val)"),
    QStringLiteral("nmWifiSwitch(in b val)"),
    QStringLiteral("nmConnAdd(in s conn, in s ifname)"),
    QStringLiteral("nmConnDelete(in s conn)"),
    QStringLiteral("zorvo_network_set_manualall(in s con_name, in s addr, in s mask, in s "
                   "gateway, in s dns)"),
    QStringLiteral("zorvo_network_del_ethernet_con(in s con_name)"),
    QStringLiteral("zorvo_network_set_automethod(in s con_name)"),
    QStringLiteral("zorvo_network_set_con_down(in s con_name)"),
    QStringLiteral("zorvo_network_set_autoconnect(out b, in s con_name, in b autocon)"),
    QStringLiteral("zorvo_network_get_autoconnect(out b, in s con_name)"),
};

// The interface's methods as described by the XML, plus anything else it declares.
QStringList describedMembers(const QString &xml, const QString &interface)
{
    QStringList members;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    QString current;
    QStringList arguments;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString element = reader.name().toString();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.isStartElement() && element == QLatin1String("interface"))
            inInterface = attributes.value(QLatin1String("name")) == interface;
        else if (reader.isEndElement() && element == QLatin1String("interface"))
            inInterface = false;
        if (!inInterface)
            continue;
        if (reader.isStartElement() && element == QLatin1String("method")) {
            current = attributes.value(QLatin1String("name")).toString();
            arguments.clear();
        } else if (reader.isStartElement() && element == QLatin1String("arg")) {
            QString argument = attributes.value(QLatin1String("direction")).toString();
            if (argument.isEmpty())
                argument = QStringLiteral("in");
            argument += QLatin1Char(' ') + attributes.value(QLatin1String("type")).toString();
            const QString name = attributes.value(QLatin1String("name")).toString();
            if (!name.isEmpty() && !argument.startsWith(QLatin1String("out")))
                argument += QLatin1Char(' ') + name;
            arguments.append(argument);
        } else if (reader.isEndElement() && element == QLatin1String("method")) {
            members.append(current + QLatin1Char('(') + arguments.join(QStringLiteral(", ")) +
                           QLatin1Char(')'));
        } else if (reader.isStartElement() && element != QLatin1String("interface") &&
                   element != QLatin1String("annotation")) {
            members.append(element + QLatin1Char(' ') +
                           attributes.value(QLatin1String("name")).toString());
        }
    }
    return members;
}

} // namespace

// The XML built from the class declaration is the one installed; tst_install holds
// the installed file against the committed one.
void InterfaceTest::introspectionAndTheBuiltXmlListTheThirteenMethods()
{
    const QDBusMessage reply = fixture_.call(QStringLiteral("Introspect"), {},
                                             QStringLiteral("org.freedesktop.DBus.Introspectable"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().value(0).toString();
    QCOMPARE(describedMembers(xml, ServiceFixture::Interface), ExpectedMethods);
    const QString built = QString::fromUtf8(fileContent(QStringLiteral(GENERATED_INTERFACE_XML)));
    QCOMPARE(describedMembers(built, ServiceFixture::Interface), ExpectedMethods);
    QVERIFY(fixture_.nmcli().runs().isEmpty());
}

void InterfaceTest::commandLineClientSeesTheInterface()
{
    QProcess busctl;
    busctl.start(QStringLiteral("busctl"), {QStringLiteral("--address=") + fixture_.bus().address(),
                                            QStringLiteral("introspect"), QStringLiteral("--list"),
                                            ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                            ServiceFixture::Interface});
    QVERIFY(busctl.waitForFinished(30000));
    QCOMPARE(busctl.exitCode(), 0);
    const QString listing = QString::fromUtf8(busctl.readAllStandardOutput());
    for (const char *line : {".execConnWifiPWD                 method ss        b",
                             ".zorvo_network_set_autoconnect   method sb        b",
                             ".zorvo_network_set_manualall     method sssss     -"}) {
        QVERIFY2(listing.simplified().contains(QString::fromUtf8(line).simplified()),
                 qPrintable(listing));
    }
    QCOMPARE(listing.count(QStringLiteral(" method ")), 13);
}

void InterfaceTest::nonMatchingCallsGetTheBusErrorAndRunNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("interface");

    const QString ours = ServiceFixture::Interface;
    QTest::newRow("one string for ss")
        << QStringLiteral("execConnWifiPWD") << QVariantList{QStringLiteral("net")} << ours;
    QTest::newRow("three strings for ss")
        << QStringLiteral("execConnWifiHiden")
        << QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << ours;
    QTest::newRow("int for b") << QStringLiteral("nmNetworkSwitch") << QVariantList{1} << ours;
    QTest::newRow("uint for b") << QStringLiteral("nmWifiSwitch") << QVariantList{1u} << ours;
    QTest::newRow("string for b") << QStringLiteral("nmWifiSwitch")
                                  << QVariantList{QStringLiteral("true")} << ours;
    QTest::newRow("bs for sb") << QStringLiteral("zorvo_network_set_autoconnect")
                               << QVariantList{true, QStringLiteral("eth0")} << ours;
    QTest::newRow("argument for none")
        << QStringLiteral("exitGreeterHelp") << QVariantList{true} << ours;
    QTest::newRow("lower case") << QStringLiteral("execconnwifipwd")
                                << QVariantList{QStringLiteral("a"), QStringLiteral("b")} << ours;
    QTest::newRow("capital first") << QStringLiteral("NmWifiSwitch") << QVariantList{true} << ours;
    QTest::newRow("other interface") << QStringLiteral("nmWifiSwitch") << QVariantList{true}
                                     << QStringLiteral("org.greeter.other");
    QTest::newRow("inherited QObject slot")
        << QStringLiteral("deleteLater") << QVariantList{} << ours;
}

void InterfaceTest::nonMatchingCallsGetTheBusErrorAndRunNothing()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, interface);

    const QDBusMessage reply = fixture_.call(method, arguments, interface);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QVERIFY2(reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown")),
             qPrintable(reply.errorName()));
    QVERIFY(fixture_.service().isRunning());
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QVERIFY(fixture_.syslog().take().isEmpty());
}

QTEST_GUILESS_MAIN(InterfaceTest)
#include "tst_interface.moc"
