// SPDX-License-Identifier: GPL-2.0-or-later
#include <QCoreApplication>

// Only what Qt itself does when a program starts, so that a test can tell Qt's
// own start-up notices (such as the one newer Qt 6 prints under a locale that is
// not installed) from what the service writes.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    return 0;
}
