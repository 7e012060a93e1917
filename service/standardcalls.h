// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QStringList>

// What callers always got for every call that is not one of the object's methods,
// from QtDBus (introspection, properties and its errors) and from the bus library
// (Peer): the same replies, built here so that the service sends one only to a
// call that asked for it.
class StandardCalls
{
public:
    // One object the service serves: its path, the interface of its methods and
    // its introspection data without child nodes.
    struct Object
    {
        QString path;
        QString interface;
        QString xml;
    };

    explicit StandardCalls(const QList<Object> &objects);

    // The reply to `call`, which matches none of the objects' methods.
    QDBusMessage replyTo(const QDBusMessage &call) const;

private:
    const Object *objectAt(const QString &path) const;
    // The nodes just below `path` on the way to an object, sorted as QtDBus
    // lists them; none when no object lies below it.
    QStringList childrenOf(const QString &path) const;
    QDBusMessage peerReply(const QDBusMessage &call) const;
    QDBusMessage propertiesReply(const QDBusMessage &call) const;

    QList<Object> objects_;
};
