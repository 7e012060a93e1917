// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

// The service's thirteen slots, as the service declares them, doing nothing: what
// QtDBus itself makes of them stands beside what the service answers.
class ReferenceGreeterHelp : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.nm")

public slots:
    bool execConnWifiPWD(QString connName, QString password) { return false; }
    void execConnWifiHiden(QString connName, QString password) {}
    void exitGreeterHelp() {}
    void nmNetworkSwitch(bool val) {}
    void nmWifiSwitch(bool val) {}
    void nmConnAdd(QString conn, QString ifname) {}
    void nmConnDelete(QString conn) {}
    void zorvo_network_set_manualall(QString con_name, QString addr, QString mask, QString gateway,
                                     QString dns)
    {
    }
    void zorvo_network_del_ethernet_con(QString con_name) {}
    void zorvo_network_set_automethod(QString con_name) {}
    void zorvo_network_set_con_down(QString con_name) {}
    bool zorvo_network_set_autoconnect(QString con_name, bool autocon) { return false; }
    bool zorvo_network_get_autoconnect(QString con_name) { return false; }
};
