// SPDX-License-Identifier: GPL-2.0-or-later
#include "busgate.h"
#include "buslibrary.h"
#include "greeterhelp.h"
#include "inheritedstate.h"
#include "networkmenu.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDBusConnection>

int main(int argc, char *argv[])
{
    // Every end the service makes itself is quiet and has status 0, also when it
    // cannot start: the bus refusing its name, or a parent leaving it unrepairable.
    if (!repairInheritedState())
        return 0;
    returnLargeBlocksWhenFreed();
    QCoreApplication application(argc, argv);
    // QtDBus reads the bus on a thread of its own and waits for ever if that
    // thread never starts.
    if (!aThreadCanStart())
        return 0;
    BusGate gate(QDBusConnection::systemBus());
    endWhenBusIsLost(gate);
    GreeterHelp greeterHelp(gate);
    gate.serve(greeterHelp, GreeterHelp::ObjectPath);
    NetworkMenu networkMenu;
    gate.serve(networkMenu, NetworkMenu::ObjectPath);
    // QtDBus holds back what it reads before the event loop runs and hands it over
    // after what comes later, so calls that reached a fresh name would run out of
    // order: the name is claimed from inside the loop, once delivery is on.
    QMetaObject::invokeMethod(
        &application,
        [&gate] {
            if (!gate.open(QStringLiteral("org.greeter.nm")))
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    const int status = application.exec();
    // Closing the connection on the way out is no loss of the bus.
    stopScreening();
    return status;
}
