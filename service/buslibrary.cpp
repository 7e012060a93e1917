// SPDX-License-Identifier: GPL-2.0-or-later
#include "buslibrary.h"

#include "admission.h"

#include <dbus/dbus.h>

namespace {

// The bus library stops reading while the messages it has read and not yet let go
// add up to this. It is more than the service ever holds (Admission), so the
// calls waiting for the main thread never stop it, and little enough that the
// library reads at most one long message ahead of the one being handled.
const long ReadAheadBytes = 24 * 1024 * 1024;
static_assert(ReadAheadBytes > Admission::MostBytesHeld);

} // namespace

void limitBusLibrary(const QDBusConnection &connection)
{
    auto *library = static_cast<DBusConnection *>(connection.internalPointer());
    if (!library)
        return;
    // Peer calls come to the gate like every other, instead of being answered by
    // the library, which answers also those that asked for no reply.
    dbus_connection_set_route_peer_messages(library, TRUE);
    dbus_connection_set_max_received_size(library, ReadAheadBytes);
}
