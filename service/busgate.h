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
#include <atomic>
#include <memory>

// Every message the bus hands the service passes here first, on the thread that
// reads the bus, whatever its path: QtDBus gives a virtual object at "/" every
// call before it answers anything itself.
//
// That thread never waits for the main thread. It reads each message as it
// arrives and answers it at once (introspection, Peer, properties, errors), or
// hands it to the service object on the main thread, which carries the calls out
// one after another in arrival order, or refuses it with LimitsExceeded when the
// caller's account holds all its places (Admission). A call that asked for no
// reply never gets one, from here or from anything the service builds on.
//
// The bus library stops reading while the messages it has handed out add up to
// its limit, and only the thread that reads the bus can start it again: so every
// message stays on that thread until its reply is sent, and the main thread only
// ever sees the arguments.
class BusGate : public QDBusVirtualObject
{
    Q_OBJECT

public:
    explicit BusGate(const QDBusConnection &connection);

    // From the main thread, once: serves `service`'s public slots at `objectPath`
    // from the thread that reads the bus, then claims `serviceName`; false when
    // the bus refuses either.
    bool open(QObject &service, const QString &objectPath, const QString &serviceName);

    // From the work of the last call the service carries out, on the main thread:
    // takes no further message, and returns once the bus daemon has every reply
    // of the calls before it.
    void stopAfterEarlierReplies();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    using CallSerial = quint64;
    struct Call
    {
        QDBusMessage message;
        const ExportedMethods::Method *method = nullptr;
        qint64 account = Admission::AccountNotYetKnown;
        qint64 bytes = 0;
    };

    // All on the bus thread.
    void offer(Call call);
    void admit(Call call);
    void accountKnown(const QString &sender, qint64 account);
    void accountUnknown(const QString &sender);
    void finishCall(CallSerial serial, const QVariantList &replyArguments);
    void answer(const QDBusMessage &call, const QVariantList &replyArguments);
    // With LimitsExceeded, the error the bus itself gives a flood.
    void refuse(const QDBusMessage &call);
    // A call with an argument nmcli could never be started with: answered as a run
    // that could not start, at once, and never held.
    void answerUnrunnable(const Call &call);

    QDBusConnection connection_;
    QObject *service_ = nullptr;
    QString objectPath_;
    QString interface_;
    std::unique_ptr<ExportedMethods> methods_;
    std::unique_ptr<StandardCalls> standardCalls_;
    std::atomic<bool> stopped_{false};

    // Only ever touched on the bus thread.
    Admission admission_{Admission::ServiceLimits};
    CallerAccounts accounts_;
    QHash<QString, QList<Call>> waitingForAccount_;
    QHash<CallSerial, Call> callsInProgress_;
    CallSerial nextSerial_ = 0;
    qsizetype backlogPeak_ = 0;
};
