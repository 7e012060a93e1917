// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "menuanswer.h"

#include <QString>
#include <QStringList>

// What each method of the network menu does (networkmenu.cpp lists them): each runs
// nmcli through runNmcliCaptured() and answers whether the action worked. None
// knows of the bus.

// menuwifi.cpp
MenuAnswer joinWifiNetwork(const QString &ssid, const QString &password, bool hidden);
MenuAnswer cancelJoin();
MenuAnswer rescanWifi();
MenuAnswer setNetworking(bool on);
MenuAnswer setWifiRadio(bool on);

// menuprofiles.cpp
MenuAnswer activateProfile(const QString &uuid);
MenuAnswer deactivateProfile(const QString &uuid);
MenuAnswer applyProfile(const QString &uuid);
MenuAnswer addWiredProfile(const QString &name, const QString &ifname);
MenuAnswer removeProfile(const QString &uuid);
MenuAnswer setProfileManualIpv4(const QString &uuid, const QString &address, uint prefix,
                                const QString &gateway, const QStringList &dns);
MenuAnswer setProfileAutomaticIpv4(const QString &uuid);
MenuAnswer setProfileAutoconnect(const QString &uuid, bool on);
MenuAnswer profileAutoconnect(const QString &uuid);

// The run that activates, through Activation so that CancelJoin can stop it: its
// answer, Cancelled when it failed after a cancel, and what nmcli printed.
struct Activated
{
    CapturedRun run;
    MenuAnswer answer;
};
Activated runActivation(const QStringList &arguments, Missing missing,
                        const QString &secret = QString());
