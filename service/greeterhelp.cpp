// SPDX-License-Identifier: GPL-2.0-or-later
#include "greeterhelp.h"

#include "busgate.h"
#include "operations.h"

#include <cstdlib>

const QString GreeterHelp::ObjectPath = QStringLiteral("/org/greeter/nm");

GreeterHelp::GreeterHelp(BusGate &gate) : gate_(gate) {}

// The bus face: each method and the operation it runs.

bool GreeterHelp::execConnWifiPWD(QString connName, QString password)
{
    return joinWifi(connName, password);
}

void GreeterHelp::execConnWifiHiden(QString connName, QString password)
{
    joinHiddenWifi(connName, password);
}

void GreeterHelp::exitGreeterHelp()
{
    // Runs once every call before it is answered (GATE_LAST_CALL), and ends
    // inside the call, so the caller never gets a method return.
    gate_.stopAfterEarlierReplies();
    std::exit(0);
}

void GreeterHelp::nmNetworkSwitch(bool val)
{
    switchNetworking(val);
}

void GreeterHelp::nmWifiSwitch(bool val)
{
    switchWifiRadio(val);
}

void GreeterHelp::nmConnAdd(QString conn, QString ifname)
{
    addEthernetProfile(conn, ifname);
}

void GreeterHelp::nmConnDelete(QString conn)
{
    deleteProfile(conn);
}

void GreeterHelp::zorvo_network_set_manualall(QString con_name, QString addr, QString mask,
                                              QString gateway, QString dns)
{
    setManualIpv4(con_name, addr, mask, gateway, dns);
}

void GreeterHelp::zorvo_network_del_ethernet_con(QString con_name)
{
    deleteEthernetProfile(con_name);
}

void GreeterHelp::zorvo_network_set_automethod(QString con_name)
{
    setAutomaticIpv4(con_name);
}

void GreeterHelp::zorvo_network_set_con_down(QString con_name)
{
    takeConnectionDown(con_name);
}

bool GreeterHelp::zorvo_network_set_autoconnect(QString con_name, bool autocon)
{
    return setAutoconnect(con_name, autocon);
}

bool GreeterHelp::zorvo_network_get_autoconnect(QString con_name)
{
    return autoconnectIsOn(con_name);
}
