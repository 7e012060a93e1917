// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"

#include <QDBusConnection>
#include <cstdlib>

namespace {

const QString ServiceName = QStringLiteral("org.greeter.nm");
const QString ObjectPath = QStringLiteral("/org/greeter/nm");

} // namespace

GreeterHelp::GreeterHelp() : BusCallRelay(QDBusConnection::systemBus())
{
    // No connection is held here: a copy alive at exit() keeps the failed
    // connection's object from being released before the leak check.
    // The name request is never queued: a second instance must leave the running
    // one alone and go away quietly, as must an instance the bus policy refuses.
    if (!QDBusConnection::systemBus().registerService(ServiceName))
        std::exit(0);
    if (!QDBusConnection::systemBus().registerObject(ObjectPath, this,
                                                     QDBusConnection::ExportAllSlots))
        std::exit(0);
}

void GreeterHelp::exitGreeterHelp()
{
    // Ends inside the call, so the caller never gets a method return, and the
    // calls behind it are never served.
    relayToMainThread([this] {
        // exit() takes Qt's type registry down while the bus thread may be handing
        // a later call to this object, which Qt then reports on stderr: no call
        // reaches the object any more, and the bus thread has finished the one it
        // may have been delivering.
        QDBusConnection::systemBus().unregisterObject(ObjectPath);
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
        std::exit(0);
    });
}
