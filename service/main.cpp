// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"
#include "inheritedstate.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Every end the service makes itself is quiet and has status 0, also when it
    // cannot start: the bus refusing its name, or a parent leaving it unrepairable.
    if (!repairInheritedState())
        return 0;
    QCoreApplication application(argc, argv);
    GreeterHelp greeterHelp;
    if (!greeterHelp.registerOnBus())
        return 0;
    return application.exec();
}
