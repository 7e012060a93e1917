// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "exportedmethods.h"

#include <QObject>
#include <QString>

class BusGate;

// The object served at /org/greeter/nm, on the main thread: each public slot is a
// bus method and hands its arguments to the operation that does the work
// (operations.h). BusGate takes the calls off the bus and hands them here one
// after another; nothing but the thirteen methods may be a public slot.
class GreeterHelp : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.nm")

public:
    static const QString ObjectPath;

    explicit GreeterHelp(BusGate &gate);

public slots:
    bool execConnWifiPWD(QString connName, QString password);
    void execConnWifiHiden(QString connName, QString password);
    GATE_LAST_CALL void exitGreeterHelp();
    void nmNetworkSwitch(bool val);
    void nmWifiSwitch(bool val);
    void nmConnAdd(QString conn, QString ifname);
    void nmConnDelete(QString conn);
    void zorvo_network_set_manualall(QString con_name, QString addr, QString mask, QString gateway,
                                     QString dns);
    void zorvo_network_del_ethernet_con(QString con_name);
    void zorvo_network_set_automethod(QString con_name);
    void zorvo_network_set_con_down(QString con_name);
    bool zorvo_network_set_autoconnect(QString con_name, bool autocon);
    bool zorvo_network_get_autoconnect(QString con_name);

private:
    BusGate &gate_;
};
