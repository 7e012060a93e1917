// SPDX-License-Identifier: GPL-2.0-or-later
#include "nmcli.h"
#include "operations.h"

namespace {

// Turns the bus boolean into the word that both switch commands take as their last argument.
QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

void switchNetworking(bool on)
{
    runNmcli({QStringLiteral("networking"), onOff(on)}, {});
}

void switchWifiRadio(bool on)
{
    runNmcli({QStringLiteral("radio"), QStringLiteral("wifi"), onOff(on)}, {});
}
