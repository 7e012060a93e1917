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
    return application.exec();
}
