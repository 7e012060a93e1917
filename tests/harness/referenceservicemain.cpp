// SPDX-License-Identifier: GPL-2.0-or-later
// The service's bus face exported the ordinary QtDBus way, for the tests to hold
// what the service answers itself against what QtDBus and the bus library answer:
//
//   reference-service ADDRESS NAME
//
// Connects to the bus at ADDRESS, registers each object below at its path with
// every slot exported, owns NAME, prints "ready" and serves until it is ended.
#include "referencegreeterhelp.h"
#include "referencenetworkmenu.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <cstdio>

namespace {

// One line for each object the service serves.
struct ReferenceObject
{
    const char *path;
    QObject *(*make)();
};
const ReferenceObject Objects[] = {
    {"/org/greeter/nm", []() -> QObject * { return new ReferenceGreeterHelp; }},
    {"/org/greeter/NetworkMenu1", []() -> QObject * { return new ReferenceNetworkMenu; }},
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: reference-service ADDRESS NAME\n", stderr);
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(arguments.at(1), QStringLiteral("reference-service"));
    for (const ReferenceObject &object : Objects) {
        QObject *exported = object.make();
        exported->setParent(&application);
        if (!bus.registerObject(QString::fromLatin1(object.path), exported,
                                QDBusConnection::ExportAllSlots)) {
            std::fprintf(stderr, "reference-service: cannot register %s\n", object.path);
            return 1;
        }
    }
    if (!bus.registerService(arguments.at(2))) {
        std::fprintf(stderr, "reference-service: cannot own the name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return application.exec();
}
