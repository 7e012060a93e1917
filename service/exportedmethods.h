// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The bus methods of an object: its public slots, each with the bus signature of
// its parameters ("s" for a QString, "b" for a bool) and a result that is a bool
// or nothing, matched by name and signature exactly as QtDBus matches them.
class ExportedMethods
{
public:
    struct Method
    {
        QByteArray name;
        QString signature;
        QStringList parameterNames;
        QList<char> parameterTypes;
        bool hasResult = false;
        int index = -1; // in the object's meta-object
    };

    explicit ExportedMethods(const QMetaObject &object);

    // The method a call names, when its member, signature and interface (none,
    // or `interface`) all match one.
    const Method *match(const QDBusMessage &call, const QString &interface) const;
    const QList<Method> &all() const { return methods_; }

    // Runs `method` on `object` with the call's arguments, on the thread it is
    // called on; the reply's arguments: the bool result, or none.
    static QVariantList invoke(QObject &object, const Method &method, QVariantList arguments);

private:
    QList<Method> methods_;
};
