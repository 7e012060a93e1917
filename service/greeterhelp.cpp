// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"

#include <QDBusConnection>
#include <cstdlib>

namespace {

const QString ServiceName = QStringLiteral("org.greeter.nm");
const QString ObjectPath = QStringLiteral("/org/greeter/nm");

} // namespace

GreeterHelp::GreeterHelp() : BusCallRelay(QDBusConnection::systemBus()) {}

bool GreeterHelp::registerOnBus()
{
    // The object comes first: a call reaches the service as soon as it has the
    // name, the one that started it by bus activation first of all, and must find
    // the object there. The name request is never queued: a second instance must
    // leave the running one alone and go away quietly, as must an instance the
    // bus policy refuses.
    return busConnection().registerObject(ObjectPath, this, QDBusConnection::ExportAllSlots) &&
           busConnection().registerService(ServiceName);
}

void GreeterHelp::exitGreeterHelp()
{
    // Ends inside the call, so the caller never gets a method return, and the
    // calls behind it are never served.
    relayToMainThread([this] {
        stopAfterEarlierReplies(ObjectPath);
        std::exit(0);
    });
}
