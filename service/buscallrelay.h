// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QQueue>
#include <QVariantList>
#include <algorithm>
#include <type_traits>

// A bus object that lives on the thread QtDBus reads the bus on, and carries out
// each call's work on the main thread, one call after another in arrival order.
//
// The bus library stops reading the connection while the calls it has handed out
// add up to more than its limit (63 MiB), and starts again from whichever thread
// releases the message that brings them below it. QtDBus can only switch its
// socket watch on its own thread: a message released on the main thread leaves
// the service deaf for good. So every message stays on the bus thread, queued
// here until its work is done; the main thread only ever sees the arguments.
class BusCallRelay : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    // Moves to the thread that reads `connection`.
    explicit BusCallRelay(const QDBusConnection &connection);

protected:
    // From a slot: runs `work` on the main thread after the work of every earlier
    // call, and replies with its result from the bus thread.
    template<typename Work> auto relayToMainThread(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        setDelayedReply(true);
        callsInProgress_.enqueue({message(), connection()});
        backlogPeak_ = std::max(backlogPeak_, callsInProgress_.size());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, work]() {
                QVariantList replyArguments;
                if constexpr (std::is_void_v<Result>)
                    work();
                else
                    replyArguments.append(QVariant::fromValue(work()));
                QMetaObject::invokeMethod(
                    this, [this, replyArguments] { finishOldestCall(replyArguments); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        if constexpr (!std::is_void_v<Result>)
            return Result();
    }

private:
    void finishOldestCall(const QVariantList &replyArguments);

    struct CallInProgress
    {
        QDBusMessage call;
        QDBusConnection connection;
    };
    // Only ever touched on the bus thread.
    QQueue<CallInProgress> callsInProgress_;
    int backlogPeak_ = 0;
};
