// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QVariantList>
#include <QWaitCondition>
#include <optional>
#include <type_traits>

// A bus object that lives on the thread QtDBus reads the bus on, and carries out
// each call's work on the main thread, one call after another in arrival order.
//
// The bus library stops reading the connection while the calls it has handed out
// add up to more than its limit (63 MiB), and starts again from whichever thread
// releases the message that brings them below it. QtDBus can only switch its
// socket watch on its own thread: a message released on the main thread leaves
// the service deaf for good. So every message stays on the bus thread, kept here
// until its work is done; the main thread only ever sees the arguments.
//
// That limit counts bytes on the wire, and a small call costs many times its
// wire size once taken, so the number of calls taken is bounded too: while
// MaximumCallsWaiting calls wait for the main thread, the bus thread waits with
// them and reads nothing, and the rest stays queued in the bus daemon, which
// refuses what is over its own limits.
class BusCallRelay : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    static constexpr int MaximumCallsWaiting = 32;

    // Keeps `connection` and moves to the thread that reads it.
    explicit BusCallRelay(const QDBusConnection &connection);

protected:
    // From a slot: runs `work` on the main thread after the work of every earlier
    // call, and replies with its result from the bus thread.
    template<typename Work> auto relayToMainThread(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        setDelayedReply(true);
        if (const std::optional<CallSerial> serial = takeCall()) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, serial = *serial, work]() {
                    QVariantList replyArguments;
                    if constexpr (std::is_void_v<Result>)
                        work();
                    else
                        replyArguments.append(QVariant::fromValue(work()));
                    workDone(serial, replyArguments);
                },
                Qt::QueuedConnection);
        }
        if constexpr (!std::is_void_v<Result>)
            return Result();
    }

    // From the work of the last call the service carries out, on the main thread:
    // takes no further call, and returns once the bus daemon has every reply of
    // the calls before it and the bus thread delivers nothing to `path` any more.
    void stopAfterEarlierReplies(const QString &path);

    QDBusConnection busConnection() const { return connection_; }

private:
    using CallSerial = quint64;

    // On the bus thread: the serial the call's work answers with, once there is
    // room; nothing once the service has stopped taking calls.
    std::optional<CallSerial> takeCall();
    // On the main thread, after a call's work.
    void workDone(CallSerial serial, const QVariantList &replyArguments);
    // On the bus thread: replies when the caller asked for it, and lets go of the
    // message.
    void finishCall(CallSerial serial, const QVariantList &replyArguments);

    QDBusConnection connection_;

    // Only ever touched on the bus thread.
    QHash<CallSerial, QDBusMessage> callsInProgress_;
    CallSerial nextSerial_ = 0;
    int backlogPeak_ = 0;

    // Shared by the bus thread and the main thread. The main thread never waits
    // for the bus thread while the bus thread may wait here for it.
    QMutex admission_;
    QWaitCondition roomForCall_;
    int callsWaiting_ = 0;
    bool stopped_ = false;
};
