// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusMessage>
#include <QString>

// What callers always got for every call that is not one of the object's methods,
// from QtDBus (introspection, properties and its errors) and from the bus library
// (Peer): the same replies, built here so that the service sends one only to a
// call that asked for it.
class StandardCalls
{
public:
    // The object sits at `objectPath`, with its methods under `interface`, and
    // introspects as `objectXml`.
    StandardCalls(const QString &objectPath, const QString &interface, const QString &objectXml);

    // The reply to `call`, which matches none of the object's methods.
    QDBusMessage replyTo(const QDBusMessage &call) const;

private:
    // The empty node at `path` above the object, and its child, if it is one.
    bool isNodeAbove(const QString &path, QString *child) const;
    QDBusMessage peerReply(const QDBusMessage &call) const;
    QDBusMessage propertiesReply(const QDBusMessage &call) const;

    QString objectPath_;
    QString interface_;
    QString objectXml_;
};
