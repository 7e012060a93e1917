// SPDX-License-Identifier: GPL-2.0-or-later
// The least a Qt D-Bus service can be: an application, the system bus, one name
// and one registered object. Its start-up time and memory are the floor the
// service is compared with.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QObject object;
    if (!QDBusConnection::systemBus().registerService(QStringLiteral("org.greeter.nm")) ||
        !QDBusConnection::systemBus().registerObject(QStringLiteral("/org/greeter/nm"), &object,
                                                     QDBusConnection::ExportAllSlots))
        return 1;
    return application.exec();
}
