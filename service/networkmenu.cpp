// SPDX-License-Identifier: GPL-2.0-or-later
#include "networkmenu.h"

#include "menuoperations.h"

// Puts the menu's operations on the bus: a slot passes its arguments to one function of
// menuoperations.h and the MenuAnswer that comes back to resultOf(), which reports a failure
// through ExportedMethods::failCall() or hands out the first result. Slots without a return value
// go through resultOf() too, since otherwise a failed action would look like success to the
// caller.
const QString NetworkMenu::ObjectPath = QStringLiteral("/org/greeter/NetworkMenu1");

namespace {

// The answer's result for the slot to return, failing the call where the action
// did not work.
QVariant resultOf(const MenuAnswer &answer)
{
    if (answer.failed())
        ExportedMethods::failCall(answer.errorName, answer.errorMessage);
    // value(0) gives an invalid QVariant for an empty list, as in a failure or a plain
    // succeeded(), where at(0) would need an entry.
    return answer.arguments.value(0);
}

} // namespace

// The bus face: each method and the operation it runs.

QString NetworkMenu::JoinWifi(QString ssid, QString password, bool hidden)
{
    return resultOf(joinWifiNetwork(ssid, password, hidden)).toString();
}

void NetworkMenu::CancelJoin()
{
    resultOf(cancelJoin());
}

void NetworkMenu::Rescan()
{
    resultOf(rescanWifi());
}

void NetworkMenu::SetNetworking(bool on)
{
    resultOf(setNetworking(on));
}

void NetworkMenu::SetWifiRadio(bool on)
{
    resultOf(setWifiRadio(on));
}

void NetworkMenu::ActivateProfile(QString uuid)
{
    resultOf(activateProfile(uuid));
}

void NetworkMenu::DeactivateProfile(QString uuid)
{
    resultOf(deactivateProfile(uuid));
}

void NetworkMenu::ApplyProfile(QString uuid)
{
    resultOf(applyProfile(uuid));
}

QString NetworkMenu::AddWiredProfile(QString name, QString ifname)
{
    return resultOf(addWiredProfile(name, ifname)).toString();
}

void NetworkMenu::DeleteProfile(QString uuid)
{
    resultOf(removeProfile(uuid));
}

void NetworkMenu::SetManualIpv4(QString uuid, QString address, uint prefix, QString gateway,
                                QStringList dns)
{
    resultOf(setProfileManualIpv4(uuid, address, prefix, gateway, dns));
}

void NetworkMenu::SetAutomaticIpv4(QString uuid)
{
    resultOf(setProfileAutomaticIpv4(uuid));
}

void NetworkMenu::SetAutoconnect(QString uuid, bool on)
{
    resultOf(setProfileAutoconnect(uuid, on));
}

bool NetworkMenu::GetAutoconnect(QString uuid)
{
    // A failed answer converts to false, just like autoconnect being off, so the error from
    // resultOf() tells them apart.
    return resultOf(profileAutoconnect(uuid)).toBool();
}
