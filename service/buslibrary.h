// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>

// Sets up the bus library under QtDBus so that the service builds no reply of its
// own accord and reads only a little ahead of what it has handled, descriptors
// included.
void limitBusLibrary(const QDBusConnection &connection);

// From now on the bus library judges every message before QtDBus turns its
// arguments into Qt values, which for a long array costs many times the message:
// a call with descriptors, or with more values than any call the service takes,
// is refused with LimitsExceeded at once, a peer's unicast signal dropped, and a
// Ping answered, each only if it asked for a reply; and a lost connection is
// reported to whenBusLost()'s function.
void screenMessages();
// From the service's own end on, every message goes on to QtDBus again, and the
// connection it closes itself is no loss.
void stopScreening();

// `lost` is called on the thread that reads the bus once the bus connection is
// lost while messages are screened.
void whenBusLost(void (*lost)());
