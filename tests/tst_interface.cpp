// SPDX-License-Identifier: GPL-2.0-or-later
#include "readfile.h"
#include "referenceservice.h"
#include "servicetestcase.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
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
    void theReferenceIsTheServicesFace();
    void everyOtherCallIsAnsweredAsQtDBusAnswersIt_data();
    void everyOtherCallIsAnsweredAsQtDBusAnswersIt();

private:
    // The reference starts with the first test that needs it and serves the rest.
    QString startReference();
    QDBusMessage callAt(const QString &destination, const QString &path, const QString &interface,
                        const QString &member, const QVariantList &arguments) const;

    ReferenceService reference_;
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
    // The text is read as a token stream: a method's name is kept from its start tag, its
    // arguments pile up until the end tag, and then one entry is written. Empty or broken XML ends
    // the loop early, so the list comes back empty or short and the callers' comparisons fail.
    QStringList members;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    QString current;
    QStringList arguments;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString element = reader.name().toString();
        const QXmlStreamAttributes attributes = reader.attributes();
        // The flag is changed before the check below, so elements of the standard interfaces that
        // the bus library adds to the same object are passed over. The matching start tag itself
        // goes on to the branches further down, where the last one excludes it by name.
        if (reader.isStartElement() && element == QLatin1String("interface"))
            inInterface = attributes.value(QLatin1String("name")) == interface;
        else if (reader.isEndElement() && element == QLatin1String("interface"))
            inInterface = false;
        if (!inInterface)
            continue;
        if (reader.isStartElement() && element == QLatin1String("method")) {
            current = attributes.value(QLatin1String("name")).toString();
            // Without this the arguments of the previous method would be written into this one's
            // entry.
            arguments.clear();
        } else if (reader.isStartElement() && element == QLatin1String("arg")) {
            QString argument = attributes.value(QLatin1String("direction")).toString();
            // The introspection format lets a method argument leave out its direction, which then
            // means "in". Filling it in makes XML with and without the attribute compare equal.
            if (argument.isEmpty())
                argument = QStringLiteral("in");
            argument += QLatin1Char(' ') + attributes.value(QLatin1String("type")).toString();
            const QString name = attributes.value(QLatin1String("name")).toString();
            // A result's name is dropped, since generators differ in whether and how they name it.
            // Type "s" and name "connName" give "in s connName", while a boolean result stays "out
            // b" whatever it is called.
            if (!name.isEmpty() && !argument.startsWith(QLatin1String("out")))
                argument += QLatin1Char(' ') + name;
            arguments.append(argument);
        } else if (reader.isEndElement() && element == QLatin1String("method")) {
            // Two arguments give "nmConnAdd(in s conn, in s ifname)"; a method without arguments
            // gives an empty pair of brackets, as in "exitGreeterHelp()".
            members.append(current + QLatin1Char('(') + arguments.join(QStringLiteral(", ")) +
                           QLatin1Char(')'));
        } else if (reader.isStartElement() && element != QLatin1String("interface") &&
                   element != QLatin1String("annotation")) {
            // A signal or property becomes an entry such as "signal name", which has no
            // counterpart in the expected list and so makes the comparison fail. Annotations are
            // left out because they don't change how a method is called.
            members.append(element + QLatin1Char(' ') +
                           attributes.value(QLatin1String("name")).toString());
        }
    }
    return members;
}

// An argument as text with its D-Bus type, whatever QtDBus made of it: the
// containers it leaves as QDBusArgument are walked element by element.
QString describe(const QVariant &value);

QString describe(const QDBusArgument &argument)
{
    QString text = argument.currentSignature() + QLatin1Char(' ');
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return text + describe(argument.asVariant());
    case QDBusArgument::ArrayType:
        argument.beginArray();
        text += QLatin1Char('[');
        while (!argument.atEnd())
            text += describe(argument.asVariant()) + QLatin1Char(',');
        argument.endArray();
        return text + QLatin1Char(']');
    case QDBusArgument::MapType:
        argument.beginMap();
        text += QLatin1Char('{');
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            text += describe(argument.asVariant()) + QLatin1Char(':');
            text += describe(argument.asVariant()) + QLatin1Char(',');
            argument.endMapEntry();
        }
        argument.endMap();
        return text + QLatin1Char('}');
    case QDBusArgument::StructureType:
        argument.beginStructure();
        text += QLatin1Char('(');
        while (!argument.atEnd())
            text += describe(argument.asVariant()) + QLatin1Char(',');
        argument.endStructure();
        return text + QLatin1Char(')');
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return text + QStringLiteral("?");
}

QString describe(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return describe(value.value<QDBusArgument>());
    if (value.canConvert<QDBusVariant>())
        return QStringLiteral("v ") + describe(value.value<QDBusVariant>().variant());
    return QString::fromLatin1(value.typeName()) + QLatin1Char(' ') + value.toString();
}

// Everything a caller can tell of a reply.
QStringList describeReply(const QDBusMessage &reply)
{
    QStringList text{QString::number(reply.type()), reply.errorName(), reply.errorMessage(),
                     reply.signature()};
    for (const QVariant &argument : reply.arguments())
        text.append(describe(argument));
    return text;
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
    // This looks at the interface through a client that shares no code with Qt, so a description
    // that only Qt's own parser accepts would show up.
    QProcess busctl;
    busctl.start(QStringLiteral("busctl"), {QStringLiteral("--address=") + fixture_.bus().address(),
                                            QStringLiteral("introspect"), QStringLiteral("--list"),
                                            ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                            ServiceFixture::Interface});
    // The wait also returns false when busctl can't be started at all, so the test needs the tool
    // installed.
    QVERIFY(busctl.waitForFinished(30000));
    QCOMPARE(busctl.exitCode(), 0);
    const QString listing = QString::fromUtf8(busctl.readAllStandardOutput());
    // The columns are name, type, input signature and result signature: "ss" and "b" stand for two
    // strings in and a boolean out, and "-" for no result.
    for (const char *line : {".execConnWifiPWD                 method ss        b",
                             ".zorvo_network_set_autoconnect   method sb        b",
                             ".zorvo_network_set_manualall     method sssss     -"}) {
        // Both sides have their runs of blanks reduced to one, so the padding that busctl chooses
        // for its columns doesn't matter. The whole listing is put in the failure message.
        QVERIFY2(listing.simplified().contains(QString::fromUtf8(line).simplified()),
                 qPrintable(listing));
    }
    // The three lines above are samples; the count catches a method that was added or lost
    // elsewhere. It works on the raw listing, where the word stands between blanks in the type
    // column.
    QCOMPARE(listing.count(QStringLiteral(" method ")), 13);
}

void InterfaceTest::nonMatchingCallsGetTheBusErrorAndRunNothing_data()
{
    // The values streamed into each row must follow the order and the types of these columns; the
    // test function fetches them by the same names.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("interface");

    const QString ours = ServiceFixture::Interface;
    // The first rows have the right types but the wrong number of them: one or three strings where
    // the signature is "ss".
    QTest::newRow("one string for ss")
        << QStringLiteral("execConnWifiPWD") << QVariantList{QStringLiteral("net")} << ours;
    QTest::newRow("three strings for ss")
        << QStringLiteral("execConnWifiHiden")
        << QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << ours;
    // Qt sends an int as "i" and an unsigned int as "u". Neither is "b", so these rows show that
    // numbers are not converted to a boolean; the next one shows the same for the text "true".
    QTest::newRow("int for b") << QStringLiteral("nmNetworkSwitch") << QVariantList{1} << ours;
    QTest::newRow("uint for b") << QStringLiteral("nmWifiSwitch") << QVariantList{1u} << ours;
    QTest::newRow("string for b") << QStringLiteral("nmWifiSwitch")
                                  << QVariantList{QStringLiteral("true")} << ours;
    // The types are the right ones in the wrong order, "bs" for "sb", so a check that only counts
    // arguments would let this through.
    QTest::newRow("bs for sb") << QStringLiteral("zorvo_network_set_autoconnect")
                               << QVariantList{true, QStringLiteral("eth0")} << ours;
    QTest::newRow("argument for none")
        << QStringLiteral("exitGreeterHelp") << QVariantList{true} << ours;
    // Member names on the bus are case sensitive. This row and the next carry arguments that would
    // fit, so the spelling alone must cause the refusal.
    QTest::newRow("lower case") << QStringLiteral("execconnwifipwd")
                                << QVariantList{QStringLiteral("a"), QStringLiteral("b")} << ours;
    QTest::newRow("capital first") << QStringLiteral("NmWifiSwitch") << QVariantList{true} << ours;
    // Method and argument are valid here; only the interface name is foreign to the object.
    QTest::newRow("other interface") << QStringLiteral("nmWifiSwitch") << QVariantList{true}
                                     << QStringLiteral("org.greeter.other");
    // Every QObject has this public slot. Were inherited slots exported along with the service's
    // own, any caller could destroy the object that answers the calls.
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
    // The prefix admits UnknownMethod as well as UnknownInterface, since a foreign interface may
    // be reported differently from a method that doesn't fit.
    QVERIFY2(reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown")),
             qPrintable(reply.errorName()));
    // The refusal must leave no trace: the process still runs, nmcli was not started and nothing
    // went to the system log.
    QVERIFY(fixture_.service().isRunning());
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QVERIFY(fixture_.syslog().take().isEmpty());
}

QString InterfaceTest::startReference()
{
    return reference_.isRunning() ? QString() : reference_.start(fixture_.bus().address());
}

QDBusMessage InterfaceTest::callAt(const QString &destination, const QString &path,
                                   const QString &interface, const QString &member,
                                   const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(destination, path, interface, member);
    call.setArguments(arguments);
    return fixture_.client().call(call, QDBus::Block, 60000);
}

// The reference exports what the service does, so that what the two answer
// differs only where the service builds the answer itself.
void InterfaceTest::theReferenceIsTheServicesFace()
{
    const QString failure = startReference();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QDBusMessage reply = callAt(ReferenceService::Name, ServiceFixture::ObjectPath,
                                      QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                      QStringLiteral("Introspect"), {});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(describedMembers(reply.arguments().value(0).toString(), ServiceFixture::Interface),
             ExpectedMethods);
}

void InterfaceTest::everyOtherCallIsAnsweredAsQtDBusAnswersIt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface"); // empty: the call names none
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("nmcliRuns"); // 1: the service carries the call out

    const QString object = ServiceFixture::ObjectPath;
    const QString ours = ServiceFixture::Interface;
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString peer = QStringLiteral("org.freedesktop.DBus.Peer");
    const QString none;
    const auto row = [](const char *tag, const QString &path, const QString &interface,
                        const char *member, const QVariantList &arguments) {
        QTest::newRow(tag) << path << interface << QString::fromLatin1(member) << arguments << 0;
    };
    const QVariant text = QStringLiteral("Office");
    const QVariant value = QVariant::fromValue(QDBusVariant(QStringLiteral("x")));

    // Introspection of every node, of the object, below it and beside it.
    for (const char *path :
         {"/", "/org", "/org/greeter", "/org/greeter/nm", "/org/greeter/nm/x",
          "/org/greeter/NetworkMenu1", "/org/greeter/other", "/org/gree", "/nowhere"}) {
        QTest::addRow("introspect %s", path) << QString::fromLatin1(path) << introspectable
                                             << QStringLiteral("Introspect") << QVariantList() << 0;
    }
    row("introspect, no interface", object, none, "Introspect", {});
    row("introspect a node, no interface", QStringLiteral("/org"), none, "Introspect", {});
    row("introspect with an argument", object, introspectable, "Introspect", {text});
    row("introspectable, unknown member", object, introspectable, "Describe", {});

    // Properties: the object has none, under any interface.
    row("Get, our interface", object, properties, "Get", {ours, QStringLiteral("val")});
    row("Get, properties interface", object, properties, "Get", {properties, text});
    row("Get, empty interface", object, properties, "Get", {QString(), text});
    row("GetAll, our interface", object, properties, "GetAll", {ours});
    row("GetAll, empty interface", object, properties, "GetAll", {QString()});
    row("GetAll, introspectable", object, properties, "GetAll", {introspectable});
    row("GetAll, unknown interface", object, properties, "GetAll", {QStringLiteral("org.x")});
    row("Set, our interface", object, properties, "Set", {ours, text, value});
    row("Set, empty interface", object, properties, "Set", {QString(), text, value});
    row("Get, one string", object, properties, "Get", {ours});
    row("GetAll, no argument", object, properties, "GetAll", {});
    row("Set, no value", object, properties, "Set", {ours, text});
    row("Set, string for the value", object, properties, "Set", {ours, text, text});
    row("properties, unknown member", object, properties, "Frob", {});
    row("GetAll on a node", QStringLiteral("/org/greeter"), properties, "GetAll", {ours});
    row("GetAll, no interface", object, none, "GetAll", {ours});

    // Peer, on any path.
    row("Ping", object, peer, "Ping", {});
    row("Ping on a node", QStringLiteral("/"), peer, "Ping", {});
    row("Ping on an unknown path", QStringLiteral("/nowhere"), peer, "Ping", {});
    row("Ping with an argument", object, peer, "Ping", {text});
    row("GetMachineId", object, peer, "GetMachineId", {});
    row("GetMachineId with an argument", object, peer, "GetMachineId", {1});
    row("peer, unknown member", object, peer, "Pong", {});
    row("Ping, no interface", object, none, "Ping", {});

    // Calls that match none of the methods.
    row("unknown method", object, ours, "nmConnRename", {text});
    row("unknown interface", object, QStringLiteral("org.greeter.other"), "nmWifiSwitch", {true});
    row("our interface on a node", QStringLiteral("/org/greeter"), ours, "nmWifiSwitch", {true});
    row("our interface on an unknown path", QStringLiteral("/nowhere"), ours, "nmWifiSwitch",
        {true});
    row("one string for ss", object, ours, "execConnWifiPWD", {text});
    row("int for b", object, ours, "nmNetworkSwitch", {1});
    row("argument for none", object, ours, "exitGreeterHelp", {true});
    row("lower case", object, ours, "nmwifiswitch", {true});
    row("inherited QObject slot", object, ours, "deleteLater", {});
    row("no interface, unknown member", object, none, "nmConnRename", {text});
    row("no interface, wrong signature", object, none, "nmWifiSwitch", {text});
    row("no interface, unknown path", QStringLiteral("/nowhere"), none, "Introspect", {});
    // QtDBus finds the method without the interface too; so does the service.
    QTest::newRow("no interface, one of the methods")
        << object << none << QStringLiteral("zorvo_network_get_autoconnect") << QVariantList{text}
        << 1;
}

// The answers the service builds itself are QtDBus's and the bus library's, to the
// byte: kind, error name and text, signature and every argument. Each call asks
// for a reply; to one that asks for none the service, unlike QtDBus, sends none.
void InterfaceTest::everyOtherCallIsAnsweredAsQtDBusAnswersIt()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(int, nmcliRuns);
    const QString failure = startReference();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QDBusMessage reply =
        callAt(ServiceFixture::ServiceName, path, interface, member, arguments);
    const QDBusMessage expected =
        callAt(ReferenceService::Name, path, interface, member, arguments);
    QCOMPARE(describeReply(reply), describeReply(expected));
    QCOMPARE(fixture_.nmcli().runs().size(), nmcliRuns);
    QVERIFY(fixture_.syslog().take().isEmpty());
}

// D-Bus needs an application object with an event loop but no display, which this main provides.
// The moc file is included after it because the Q_OBJECT class is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(InterfaceTest)
#include "tst_interface.moc"
