// SPDX-License-Identifier: GPL-2.0-or-later
#include "buscallrelay.h"

#include <QDBusConnectionInterface>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>
#include <malloc.h>

namespace {

// A backlog this long means a burst; what it took is handed back to the system
// once it has been worked off, since the allocator would keep it otherwise.
const int BurstBacklog = 16;
static_assert(BurstBacklog <= BusCallRelay::MaximumCallsWaiting);

// Long enough for a daemon busy with a flood to read what was sent before.
const int DaemonRoundTripMs = 25000;

} // namespace

BusCallRelay::BusCallRelay(const QDBusConnection &connection) : connection_(connection)
{
    // The bus interface object is a child of the connection's own object, so it
    // lives on the thread that reads the bus.
    if (const QDBusConnectionInterface *bus = connection.interface())
        moveToThread(bus->thread());
}

std::optional<BusCallRelay::CallSerial> BusCallRelay::takeCall()
{
    {
        QMutexLocker locker(&admission_);
        while (!stopped_ && callsWaiting_ >= MaximumCallsWaiting)
            roomForCall_.wait(&admission_);
        // A call behind the last one is never served; its caller learns so when
        // the service leaves the bus.
        if (stopped_)
            return std::nullopt;
        ++callsWaiting_;
    }
    const CallSerial serial = nextSerial_++;
    callsInProgress_.insert(serial, message());
    backlogPeak_ = std::max(backlogPeak_, int(callsInProgress_.size()));
    return serial;
}

void BusCallRelay::workDone(CallSerial serial, const QVariantList &replyArguments)
{
    {
        QMutexLocker locker(&admission_);
        --callsWaiting_;
    }
    roomForCall_.wakeOne();
    QMetaObject::invokeMethod(
        this, [this, serial, replyArguments] { finishCall(serial, replyArguments); },
        Qt::QueuedConnection);
}

void BusCallRelay::finishCall(CallSerial serial, const QVariantList &replyArguments)
{
    const QDBusMessage call = callsInProgress_.take(serial);
    if (call.isReplyRequired())
        connection_.send(call.createReply(replyArguments));
    if (callsInProgress_.isEmpty() && backlogPeak_ >= BurstBacklog) {
        backlogPeak_ = 0;
        malloc_trim(0);
    }
}

void BusCallRelay::stopAfterEarlierReplies(const QString &path)
{
    {
        QMutexLocker locker(&admission_);
        stopped_ = true;
    }
    roomForCall_.wakeAll();
    // exit() takes Qt's type registry down while the bus thread may be handing a
    // later call to this object, which Qt then reports on stderr: once this has
    // returned, no call reaches the object any more.
    connection_.unregisterObject(path);
    // The replies of the earlier calls wait on the bus thread, and then in the bus
    // library, to be written; exit() would drop them. A send from this thread
    // queues behind them on the bus thread, and the daemon handles a connection's
    // messages in order: once it has answered, it holds every one of them. The
    // bus thread has then also finished any call it was handing to this object
    // when it was unregistered.
    connection_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("GetId")),
                     QDBus::Block, DaemonRoundTripMs);
}
