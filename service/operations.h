// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// What each bus method does, on the main thread: the slots of GreeterHelp hand
// their arguments here, and the benchmark calls the same functions without a bus.
// Each runs nmcli once and knows nothing of the bus.

// wifi.cpp
bool joinWifi(const QString &connName, const QString &password);
void joinHiddenWifi(const QString &connName, const QString &password);

// switches.cpp
void switchNetworking(bool on);
void switchWifiRadio(bool on);

// profiles.cpp
void addEthernetProfile(const QString &conn, const QString &ifname);
void deleteProfile(const QString &conn);
void setManualIpv4(const QString &con_name, const QString &addr, const QString &mask,
                   const QString &gateway, const QString &dns);
void deleteEthernetProfile(const QString &con_name);
void setAutomaticIpv4(const QString &con_name);
void takeConnectionDown(const QString &con_name);
// How an existing profile's name goes to nmcli; autoconnect.cpp's too.
QStringList profileNamed(const QString &name);

// autoconnect.cpp
bool setAutoconnect(const QString &con_name, bool autocon);
bool autoconnectIsOn(const QString &con_name);
