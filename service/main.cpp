// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    GreeterHelp greeterHelp;
    return application.exec();
}
