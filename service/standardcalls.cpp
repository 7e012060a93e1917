// SPDX-License-Identifier: GPL-2.0-or-later
#include "standardcalls.h"

#include "objectxml.h"

#include <QDBusConnection>
#include <QVariantMap>

// Why the gate answers these itself, instead of leaving them to QtDBus and the
// bus library: both answer calls that asked for no reply (QtDBus with its error
// replies, the bus library to Peer), and nothing a caller sends may make the
// service send what nobody waits for. So each answer here is the one they gave,
// byte for byte: tst_interface holds every kind against a plain QtDBus object
// with the same slots, exported with ExportAllSlots on the same bus, with Qt 5
// and Qt 6 (6.8 in the Debian 13 run).

namespace {

const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

QDBusMessage unknownMethod(const QDBusMessage &call)
{
    const QString where = call.interface().isEmpty()
                              ? QStringLiteral("any interface")
                              : QStringLiteral("interface '%1'").arg(call.interface());
    return call.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("No such method '%1' in %2 at object path '%3' (signature '%4')")
            .arg(call.member(), where, call.path(), call.signature()));
}

QDBusMessage unknownInterface(const QDBusMessage &call)
{
    return call.createErrorReply(QDBusError::UnknownInterface,
                                 QStringLiteral("No such interface '%1' at object path '%2'")
                                     .arg(call.interface(), call.path()));
}

QDBusMessage interfaceNotFound(const QDBusMessage &call, const QString &interface)
{
    return call.createErrorReply(
        QDBusError::UnknownInterface,
        QStringLiteral("Interface %1 was not found in object %2").arg(interface, call.path()));
}

bool isIntrospection(const QDBusMessage &call)
{
    return call.member() == QLatin1String("Introspect") && call.signature().isEmpty();
}

} // namespace

StandardCalls::StandardCalls(const QString &objectPath, const QString &interface,
                             const QString &objectXml)
    : objectPath_(objectPath), interface_(interface), objectXml_(objectXml)
{
}

QDBusMessage StandardCalls::replyTo(const QDBusMessage &call) const
{
    // The bus library answered these for any path, before anything else saw them.
    if (call.interface() == PeerInterface)
        return peerReply(call);

    const bool isObject = call.path() == objectPath_;
    QString child;
    if (!isObject && !isNodeAbove(call.path(), &child))
        return call.createErrorReply(QDBusError::UnknownObject,
                                     QStringLiteral("No such object path '%1'").arg(call.path()));

    const QString interface = call.interface();
    if (interface.isEmpty() || interface == IntrospectableInterface) {
        if (isIntrospection(call))
            return call.createReply(isObject ? objectXml_ : nodeIntrospection(child));
        if (!interface.isEmpty())
            return unknownMethod(call);
    }
    if (isObject && (interface.isEmpty() || interface == PropertiesInterface)) {
        const QDBusMessage reply = propertiesReply(call);
        if (reply.type() != QDBusMessage::InvalidMessage)
            return reply;
        if (!interface.isEmpty())
            return unknownMethod(call);
    }
    if (interface.isEmpty() || (isObject && interface == interface_))
        return unknownMethod(call);
    return unknownInterface(call);
}

bool StandardCalls::isNodeAbove(const QString &path, QString *child) const
{
    if (path == QLatin1String("/")) {
        *child = objectPath_.section(QLatin1Char('/'), 1, 1);
        return true;
    }
    if (!objectPath_.startsWith(path + QLatin1Char('/')))
        return false;
    *child = objectPath_.mid(path.size() + 1).section(QLatin1Char('/'), 0, 0);
    return true;
}

QDBusMessage StandardCalls::peerReply(const QDBusMessage &call) const
{
    if (call.member() == QLatin1String("Ping"))
        return call.createReply();
    if (call.member() == QLatin1String("GetMachineId"))
        return call.createReply(QString::fromLatin1(QDBusConnection::localMachineId()));
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("Unknown method invoked on "
                                                "org.freedesktop.DBus.Peer interface"));
}

// The object has no properties; these are the answers QtDBus gave for that.
QDBusMessage StandardCalls::propertiesReply(const QDBusMessage &call) const
{
    const QString member = call.member();
    const QString signature = call.signature();
    const QVariantList arguments = call.arguments();
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        const QString interface = arguments.at(0).toString();
        if (interface.isEmpty())
            return call.createReply(QVariant::fromValue(QVariantMap()));
        return interfaceNotFound(call, interface);
    }
    if (member == QLatin1String("Get") && signature == QLatin1String("ss"))
        return interfaceNotFound(call, arguments.at(0).toString());
    if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
        const QString interface = arguments.at(0).toString();
        if (!interface.isEmpty())
            return interfaceNotFound(call, interface);
        return call.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("Property %1 was not found in object %2")
                                         .arg(arguments.at(1).toString(), call.path()));
    }
    return QDBusMessage();
}
