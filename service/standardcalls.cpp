// SPDX-License-Identifier: GPL-2.0-or-later
#include "standardcalls.h"

#include "objectxml.h"

#include <QDBusConnection>
#include <QVariantMap>

namespace {

// Makes replies from a list of objects and their ready introspection data: the answers of the
// standard interfaces, or an error telling whether the path, the interface or the method is
// unknown. replyTo() takes Peer first, then checks that the path is an object or a node above one,
// then tries Introspect and Properties, and last chooses the error. A call may leave out its
// interface, and is then tried against Introspectable and Properties in turn. Exported methods are
// not looked up here: a call on an object's own interface gets UnknownMethod.
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

QDBusMessage unknownMethod(const QDBusMessage &call)
{
    // A call of Foo("x") on "/" without an interface reads: No such method 'Foo' in any interface
    // at object path '/' (signature 's').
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
    // The interface here is the one named in a Properties call's arguments, not the call's own as
    // in unknownInterface().
    return call.createErrorReply(
        QDBusError::UnknownInterface,
        QStringLiteral("Interface %1 was not found in object %2").arg(interface, call.path()));
}

bool isIntrospection(const QDBusMessage &call)
{
    // Introspect takes no arguments, so a call that brings some ends as an unknown method.
    return call.member() == QLatin1String("Introspect") && call.signature().isEmpty();
}

} // namespace

StandardCalls::StandardCalls(const QList<Object> &objects) : objects_(objects) {}

QDBusMessage StandardCalls::replyTo(const QDBusMessage &call) const
{
    // The bus library answered these for any path, before anything else saw them.
    if (call.interface() == PeerInterface)
        return peerReply(call);

    // A path can be both an object and a parent of others, so both are looked up; only a path that
    // is neither is unknown.
    const Object *object = objectAt(call.path());
    const bool isObject = object != nullptr;
    const QStringList children = childrenOf(call.path());
    if (!isObject && children.isEmpty())
        return call.createErrorReply(QDBusError::UnknownObject,
                                     QStringLiteral("No such object path '%1'").arg(call.path()));

    const QString interface = call.interface();
    if (interface.isEmpty() || interface == IntrospectableInterface) {
        if (isIntrospection(call))
            return call.createReply(isObject ? withChildNodes(object->xml, children)
                                             : nodeIntrospection(children));
        // Without an interface the member may still belong to Properties, so only a named one ends
        // the search here.
        if (!interface.isEmpty())
            return unknownMethod(call);
    }
    if (isObject && (interface.isEmpty() || interface == PropertiesInterface)) {
        const QDBusMessage reply = propertiesReply(call);
        // An invalid message means that no Properties method matched, not that the call failed;
        // error replies have a type of their own and are returned.
        if (reply.type() != QDBusMessage::InvalidMessage)
            return reply;
        if (!interface.isEmpty())
            return unknownMethod(call);
    }
    // The isObject test also guards object, which is null for a bare node; there, any other named
    // interface is unknown.
    if (interface.isEmpty() || (isObject && interface == object->interface))
        return unknownMethod(call);
    return unknownInterface(call);
}

const StandardCalls::Object *StandardCalls::objectAt(const QString &path) const
{
    // The result points into objects_, so it holds only while that list is unchanged.
    for (const Object &object : objects_) {
        if (object.path == path)
            return &object;
    }
    return nullptr;
}

QStringList StandardCalls::childrenOf(const QString &path) const
{
    // The closing slash keeps "/org/greet" from counting as a parent of "/org/greeter/nm"; the
    // root already ends in one.
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    QStringList children;
    for (const Object &object : objects_) {
        // An object at "/" equals the root's prefix and is not its own child.
        if (!object.path.startsWith(prefix) || object.path.size() == prefix.size())
            continue;
        // Only the next path element counts: below "/", both "/org/greeter/nm" and
        // "/org/greeter/NetworkMenu1" give "org", which is listed once.
        const QString child = object.path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        if (!children.contains(child))
            children.append(child);
    }
    children.sort();
    return children;
}

QDBusMessage StandardCalls::peerReply(const QDBusMessage &call) const
{
    if (call.member() == QLatin1String("Ping"))
        return call.createReply();
    // localMachineId() returns bytes; as a QString they travel as type "s", which the
    // introspection data promises.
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
    // Comparing the signature first ensures that the arguments read below exist and have the
    // expected types.
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        const QString interface = arguments.at(0).toString();
        // An empty name asks for the properties of all interfaces, and the answer is an empty map
        // rather than an error.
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
    // Tells replyTo() that this is no Properties call, by member or by signature.
    return QDBusMessage();
}
