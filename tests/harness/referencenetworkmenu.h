// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The network menu's slots, as the service declares them, doing nothing: beside
// the thirteen, so that the nodes above both list what the service's do.
class ReferenceNetworkMenu : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.NetworkMenu1")

public slots:
    QString JoinWifi(QString ssid, QString password, bool hidden) { return QString(); }
    void CancelJoin() {}
    void Rescan() {}
    void SetNetworking(bool on) {}
    void SetWifiRadio(bool on) {}
    void ActivateProfile(QString uuid) {}
    void DeactivateProfile(QString uuid) {}
    void ApplyProfile(QString uuid) {}
    QString AddWiredProfile(QString name, QString ifname) { return QString(); }
    void DeleteProfile(QString uuid) {}
    void SetManualIpv4(QString uuid, QString address, uint prefix, QString gateway, QStringList dns)
    {
    }
    void SetAutomaticIpv4(QString uuid) {}
    void SetAutoconnect(QString uuid, bool on) {}
    bool GetAutoconnect(QString uuid) { return false; }
};
