// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>

// Sets up the bus library under QtDBus so that the service builds no reply of its
// own accord and reads only a little ahead of what it has handled.
void limitBusLibrary(const QDBusConnection &connection);
