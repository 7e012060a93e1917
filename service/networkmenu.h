// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "exportedmethods.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The network menu: the service's own versioned interface, on an object of its own
// beside /org/greeter/nm. Each public slot is a bus method that hands its arguments
// to the operation that does the work (menuoperations.h) and answers whether the
// action worked: its result, or an error "org.greeter.NetworkMenu1.Error.*" with
// nmcli's message. BusGate runs the slots on the main thread, in turn with those of
// /org/greeter/nm, and CancelJoin on a thread of its own, so that it never waits
// behind the join it stops. Nothing but the menu's methods may be a public slot.
class NetworkMenu : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.NetworkMenu1")

public:
    static const QString ObjectPath;

public slots:
    // An open network has an empty password; answers the UUID of the profile the
    // join made or used.
    QString JoinWifi(QString ssid, QString password, bool hidden);
    GATE_OWN_LANE void CancelJoin();
    void Rescan();
    void SetNetworking(bool on);
    void SetWifiRadio(bool on);
    void ActivateProfile(QString uuid);
    void DeactivateProfile(QString uuid);
    // The profile's changed settings on its running connection.
    void ApplyProfile(QString uuid);
    // Answers the new profile's UUID.
    QString AddWiredProfile(QString name, QString ifname);
    void DeleteProfile(QString uuid);
    void SetManualIpv4(QString uuid, QString address, uint prefix, QString gateway,
                       QStringList dns);
    // DHCP, and no static address or gateway left beside it.
    void SetAutomaticIpv4(QString uuid);
    void SetAutoconnect(QString uuid, bool on);
    bool GetAutoconnect(QString uuid);
};
