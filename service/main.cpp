// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"
#include "inheritedstate.h"

#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (!repairInheritedState())
        return EXIT_FAILURE;
    QCoreApplication application(argc, argv);
    GreeterHelp greeterHelp;
    // A refused name or object ends the service quietly, and with 0 all the same:
    // it is not a failure of the service's own.
    if (!greeterHelp.registerOnBus())
        return 0;
    return application.exec();
}
