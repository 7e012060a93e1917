#include "greeterhelp.h"

#include <QDBusConnection>
#include <cstdlib>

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
    // Ends inside the call, so the caller never gets a method return.
    std::exit(0);
}
