#include "greeterhelp.h"

#include <QDBusConnection>
#include <cstdlib>
#include <unistd.h>

GreeterHelp::GreeterHelp() : QObject(nullptr)
{
    // The name request is never queued: a second instance must leave the running
    // one alone and go away quietly, as must an instance the bus policy refuses.
    if (!QDBusConnection::systemBus().registerService(QStringLiteral("org.greeter.nm")))
        std::exit(0);
    if (!QDBusConnection::systemBus().registerObject(QStringLiteral("/org/greeter/nm"), this,
                                                     QDBusConnection::ExportAllSlots))
        std::exit(0);
}

void GreeterHelp::exitGreeterHelp()
{
    // Ends inside the call, so the caller never gets a method return. The call runs
    // on the bus connection's thread, where exit()'s clean-up of Qt's globals would
    // wait for that same thread; nothing is left to flush, so the process just ends.
    _exit(0);
}
