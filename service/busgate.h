// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "admission.h"
#include "calleraccounts.h"
#include "exportedmethods.h"
#include "standardcalls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Every message the bus hands the service passes here first, on the thread that
// reads the bus, whatever its path: QtDBus gives a virtual object at "/" every
// call before it answers anything itself.
//
// That thread never waits for the main thread. It reads each message as it
// arrives and answers it at once (introspection, Peer, properties, errors), or
// takes it for one of the served objects' methods, or refuses it with
// LimitsExceeded when the caller holds all its places (Admission). The calls it
// takes it hands out one at a time, root's first, each connection's in the order
// they came: to the main thread, or to the lane of a method marked to run on one
// of its own. A call that asked for no reply never gets one, from here or from
// anything the service builds on. service/README.md follows a call through it.
//
// The bus library stops reading while the messages it has handed out add up to
// its limit, and only the thread that reads the bus can start it again: so every
// message stays on that thread until its reply is sent, and the threads that run
// the methods only ever see the arguments.
class BusGate : public QDBusVirtualObject
{
    Q_OBJECT

public:
    explicit BusGate(const QDBusConnection &connection);
    ~BusGate() override;

    // From the main thread, before open(): serves `object`'s public slots at
    // `objectPath` under the interface its "D-Bus Interface" class info names. The
    // object lives on the main thread and has no bus properties.
    void serve(QObject &object, const QString &objectPath);

    // From the main thread, once: serves the objects from the thread that reads
    // the bus, then claims `serviceName`; false when the bus refuses either.
    bool open(const QString &serviceName);

    // From the work of the last call the service carries out, on the main thread:
    // takes no further message, and returns once the bus daemon has every reply
    // of the calls before it.
    void stopAfterEarlierReplies();

    // On the thread that reads the bus, once the connection is lost: takes no
    // further message, and ends the service with status 0 once every call it holds,
    // those still waiting for their account too, has been carried out.
    void endAfterHeldCalls();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    struct Served
    {
        QObject *object;
        QString path;
        QString interface;
        ExportedMethods methods;
    };
    struct Call
    {
        QDBusMessage message;
        const Served *served = nullptr;
        const ExportedMethods::Method *method = nullptr;
        qint64 account = Admission::CallerNotNamed;
        qint64 bytes = 0;
        Admission::UnnamedPlace unnamedPlace = Admission::UnnamedPlace::None;
    };
    // Where calls run one at a time: the main thread, or a thread of a method's own.
    struct Lane
    {
        QObject *runsOn = nullptr;
        std::unique_ptr<QThread> thread;
        QQueue<Call> rootCalls;
        QQueue<Call> otherCalls;
        std::optional<Call> running;
    };

    // All on the bus thread.
    void offer(Call call);
    void admit(Call call);
    void accountKnown(const QString &sender, qint64 account);
    void accountLookupFailed(const QString &sender);
    void runNext(Lane &lane);
    void finishCall(Lane &lane, const ExportedMethods::Outcome &outcome);
    void runLastCallWhenAllAnswered();
    void answer(const QDBusMessage &call, const ExportedMethods::Outcome &outcome);
    // With LimitsExceeded, the error the bus itself gives a flood.
    void refuse(const QDBusMessage &call);
    Lane &laneOf(const Call &call);

    QDBusConnection connection_;
    std::vector<std::unique_ptr<Served>> served_;
    std::unique_ptr<StandardCalls> standardCalls_;
    std::atomic<bool> stopped_{false};

    // Only ever touched on the bus thread, once open.
    Admission admission_{Admission::ServiceLimits};
    CallerAccounts accounts_;
    QHash<QString, QList<Call>> waitingForAccount_;
    Lane mainLane_;
    QHash<const ExportedMethods::Method *, std::shared_ptr<Lane>> ownLanes_;
    std::optional<Call> lastCall_;
    bool endWhenAllAnswered_ = false;
    int callsHeld_ = 0;
    int backlogPeak_ = 0;
};
