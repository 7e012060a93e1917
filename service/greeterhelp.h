// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "buscallrelay.h"

#include <QString>

// The one object exported at /org/greeter/nm: every public slot is a bus method.
// The slots and what they do (operations.h) are in wifi.cpp, switches.cpp,
// profiles.cpp and autoconnect.cpp here; nmcli runs through nmcli-runner/.
class GreeterHelp : public BusCallRelay
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.nm")

public:
    GreeterHelp();
    // Exports the object and claims the name; false when the bus refuses either.
    bool registerOnBus();

public slots:
    bool execConnWifiPWD(QString connName, QString password);
    void execConnWifiHiden(QString connName, QString password);
    void exitGreeterHelp();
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
};
