// SPDX-License-Identifier: GPL-2.0-or-later
#include "activation.h"
#include "capturedrun.h"
#include "menuoperations.h"

#include <QThread>

namespace {

// Words nmcli takes for its own options wherever they stand, with no keyword that
// would make it read them as a network's name.
const QStringList OptionWords{QStringLiteral("-a"), QStringLiteral("--ask"), QStringLiteral("-h"),
                              QStringLiteral("--help")};

// How long a cancel looks for the activation to reach NetworkManager: nmcli asks
// for it a few milliseconds after it starts.
const int CancelTries = 10;
const int CancelTryIntervalMs = 100;

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// "Device 'wlan0' successfully activated with 'UUID'.": the UUID.
QString activatedUuid(const QByteArray &out)
{
    const QByteArray marker = "successfully activated with '";
    const int start = out.lastIndexOf(marker);
    if (start < 0)
        return QString();
    const int from = start + marker.size();
    const int end = out.indexOf('\'', from);
    return end < 0 ? QString() : QString::fromUtf8(out.mid(from, end - from));
}

// The devices NetworkManager is activating now, from "DEVICE:STATE" lines.
QStringList connectingDevices(const QByteArray &listing)
{
    QStringList devices;
    for (const QByteArray &line : listing.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.mid(colon + 1).startsWith("connecting") && !line.startsWith('-'))
            devices.append(QString::fromUtf8(line.left(colon)));
    }
    return devices;
}

} // namespace

MenuAnswer joinWifiNetwork(const QString &ssid, const QString &password, bool hidden)
{
    if (ssid.isEmpty() || OptionWords.contains(ssid))
        return failure(MenuError::InvalidArgument,
                       QStringLiteral("nmcli cannot be given this network name"));
    QStringList arguments{QStringLiteral("device"), QStringLiteral("wifi"),
                          QStringLiteral("connect"), ssid};
    // An open network has no password at all: an empty one would ask for WPA.
    if (!password.isEmpty())
        arguments << QStringLiteral("password") << password;
    if (hidden)
        arguments << QStringLiteral("hidden") << QStringLiteral("yes");
    const Activated joined = runActivation(arguments, Missing::Network, password);
    if (joined.answer.failed())
        return joined.answer;
    return succeeded({activatedUuid(joined.run.out)});
}

Activated runActivation(const QStringList &arguments, Missing missing, const QString &secret)
{
    Activation::begin();
    Activated activated{runNmcliCaptured(arguments), {}};
    const bool cancelled = Activation::endWasCancelled();
    activated.answer =
        cancelled && !activated.run.succeeded()
            ? failure(MenuError::Cancelled, QStringLiteral("Cancelled by CancelJoin"))
            : answerOf(activated.run, missing, secret);
    return activated;
}

MenuAnswer cancelJoin()
{
    if (!Activation::markCancelled())
        return failure(MenuError::NotActive, QStringLiteral("No join is in progress"));
    for (int attempt = 0; attempt < CancelTries && Activation::stillRunning(); ++attempt) {
        const CapturedRun listing = runNmcliCaptured(
            {QStringLiteral("-g"), QStringLiteral("DEVICE,STATE"), QStringLiteral("device")});
        if (!listing.succeeded())
            return answerOf(listing);
        const QStringList devices = connectingDevices(listing.out);
        if (devices.isEmpty()) {
            QThread::msleep(CancelTryIntervalMs);
            continue;
        }
        for (const QString &device : devices) {
            const MenuAnswer disconnected = answerOf(
                runNmcliCaptured({QStringLiteral("device"), QStringLiteral("disconnect"), device}));
            if (disconnected.failed())
                return disconnected;
        }
        return succeeded();
    }
    // The join ended meanwhile, or never reached NetworkManager; it answers itself.
    return succeeded();
}

MenuAnswer rescanWifi()
{
    return answerOf(runNmcliCaptured(
        {QStringLiteral("device"), QStringLiteral("wifi"), QStringLiteral("rescan")}));
}

MenuAnswer setNetworking(bool on)
{
    return answerOf(runNmcliCaptured({QStringLiteral("networking"), onOff(on)}));
}

MenuAnswer setWifiRadio(bool on)
{
    return answerOf(runNmcliCaptured({QStringLiteral("radio"), QStringLiteral("wifi"), onOff(on)}));
}
