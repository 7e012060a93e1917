// SPDX-License-Identifier: GPL-2.0-or-later
#include "objectxml.h"

namespace {

// Builds D-Bus introspection XML by joining fixed text with generated elements. An object's
// document is the header, its own interface with the exported methods, the standard interfaces and
// the footer; a node without an object has only Introspectable, Peer and its children. Children
// are added to a finished document by cutting off the footer and writing it again after them, so
// the footer has to stay the last text.
const char Header[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n";

// StandardCalls::propertiesReply() matches Get, Set and GetAll by the signatures "ss", "ssv" and
// "s", which are the in arguments listed here. The number in a QtTypeName annotation counts out
// arguments from zero, so GetAll's "values" is Out0 although it stands second.
const char PropertiesInterface[] =
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
    "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out0\" value=\"QVariantMap\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"out\"/>\n"
    "      <arg name=\"changed_properties\" type=\"a{sv}\" direction=\"out\"/>\n"
    "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"QVariantMap\"/>\n"
    "      <arg name=\"invalidated_properties\" type=\"as\" direction=\"out\"/>\n"
    "    </signal>\n"
    "  </interface>\n";

const char IntrospectableAndPeerInterfaces[] =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

const char Footer[] = "</node>\n";

QString methodXml(const ExportedMethods::Method &method)
{
    // The result comes before the parameters and has no name: for GetAutoconnect(QString uuid), an
    // out argument of type "b", then "uuid" of type "s".
    QString xml = QStringLiteral("    <method name=\"%1\">\n").arg(QLatin1String(method.name));
    if (method.hasResult)
        xml +=
            QStringLiteral("      <arg type=\"%1\" direction=\"out\"/>\n").arg(method.resultType);
    // The names set the count, so parameterTypes must have an entry at each of the same indexes.
    for (int parameter = 0; parameter < method.parameterNames.size(); ++parameter)
        xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                   .arg(method.parameterNames.at(parameter), method.parameterTypes.at(parameter));
    return xml + QLatin1String("    </method>\n");
}

QString childNodes(const QStringList &children)
{
    QString xml;
    // An element of a D-Bus path holds only letters, digits and underscores, so it needs no XML
    // escaping.
    for (const QString &child : children)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    return xml;
}

} // namespace

QString objectIntrospection(const ExportedMethods &methods, const QString &interface)
{
    QString xml = QLatin1String(Header);
    xml += QStringLiteral("  <interface name=\"%1\">\n").arg(interface);
    for (const ExportedMethods::Method &method : methods.all())
        xml += methodXml(method);
    xml += QLatin1String("  </interface>\n");
    xml += QLatin1String(PropertiesInterface);
    xml += QLatin1String(IntrospectableAndPeerInterfaces);
    return xml + QLatin1String(Footer);
}

QString withChildNodes(const QString &objectXml, const QStringList &children)
{
    if (children.isEmpty())
        return objectXml;
    // objectXml must end with Footer: chopped() drops its last 8 characters without looking at
    // them. Footer is plain ASCII, so its length in bytes is also its length in the QString.
    return objectXml.chopped(int(qstrlen(Footer))) + childNodes(children) + QLatin1String(Footer);
}

QString nodeIntrospection(const QStringList &children)
{
    // Properties is left out, in step with StandardCalls::replyTo(), which answers
    // UnknownInterface to a Properties call on such a node.
    return QLatin1String(Header) + QLatin1String(IntrospectableAndPeerInterfaces) +
           childNodes(children) + QLatin1String(Footer);
}
