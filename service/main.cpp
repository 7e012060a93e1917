#include "greeterhelp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    GreeterHelp greeterHelp;
    // Calls are served one at a time either way; serving them on the thread that
    // reads the bus connection saves handing each one to this thread and the reply
    // back, two thread wake-ups per call.
    greeterHelp.moveToThread(QDBusConnection::systemBus().interface()->thread());
    return application.exec();
}
