// SPDX-License-Identifier: GPL-2.0-or-later
#include "buscallrelay.h"

#include <QDBusConnectionInterface>
#include <QThread>
#include <malloc.h>

namespace {

// A backlog this long means a burst; what it took is handed back to the system
// once it has been worked off, since the allocator would keep it otherwise.
const int BurstBacklog = 16;

} // namespace

BusCallRelay::BusCallRelay(const QDBusConnection &connection)
{
    // The bus interface object is a child of the connection's own object, so it
    // lives on the thread that reads the bus.
    if (const QDBusConnectionInterface *bus = connection.interface())
        moveToThread(bus->thread());
}

void BusCallRelay::finishOldestCall(const QVariantList &replyArguments)
{
    const CallInProgress finished = callsInProgress_.dequeue();
    if (finished.call.isReplyRequired())
        finished.connection.send(finished.call.createReply(replyArguments));
    if (callsInProgress_.isEmpty() && backlogPeak_ >= BurstBacklog) {
        backlogPeak_ = 0;
        malloc_trim(0);
    }
}
