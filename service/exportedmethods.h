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

// What the gate must know of a bus method beyond its signature stands beside its
// slot, as a tag in front of it that moc records (QMetaMethod::tag()):
//   GATE_OWN_LANE  the slot runs on a thread of its own instead of the main
//                  thread's, one call at a time, so that it never waits behind
//                  the other methods' runs (a cancel behind the join it cancels);
//                  it must be safe to call from that thread.
//   GATE_LAST_CALL the slot ends the service: it runs once every call taken
//                  before it has been answered, and no call after it is taken.
#ifndef Q_MOC_RUN
#define GATE_OWN_LANE
#define GATE_LAST_CALL
#endif

// The bus methods of an object: its public slots, each with the bus signature of
// its parameters ("s" for a QString, "b" for a bool, "u" for a uint, "as" for a
// QStringList) and a result that is a bool, a QString or nothing, matched by name
// and signature exactly as QtDBus matches them. A slot may fail its call with an
// error of its object's own instead (failCall()).
class ExportedMethods
{
public:
    struct Method
    {
        QByteArray name;
        QString signature;
        QStringList parameterNames;
        QStringList parameterTypes;
        bool hasResult = false;
        QString resultType; // with a result: its bus type
        bool ownLane = false;
        bool lastCall = false;
        int index = -1; // in the object's meta-object
    };

    explicit ExportedMethods(const QMetaObject &object);

    // The method a call names, when its member, signature and interface (none,
    // or `interface`) all match one.
    const Method *match(const QDBusMessage &call, const QString &interface) const;
    const QList<Method> &all() const { return methods_; }

    // What a call came to: the reply's arguments, or an error.
    struct Outcome
    {
        QVariantList arguments;
        QString errorName; // empty: a method return
        QString errorMessage;
    };

    // Runs `method` on `object` with the call's arguments, on the thread it is
    // called on; the reply's arguments are the result, or none.
    static Outcome invoke(QObject &object, const Method &method, QVariantList arguments);

    // From a slot that invoke() runs: its call fails with this error, whatever the
    // slot returns.
    static void failCall(const QString &errorName, const QString &errorMessage);

private:
    QList<Method> methods_;
};
