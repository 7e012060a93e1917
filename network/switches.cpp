/*
 * Turns all networking or just the Wi-Fi radio on or off with one nmcli run per call, and drops
 * the run's status, so the caller does not learn of a failure.
 */
#include "greeterhelp.h"
#include "nmcli.h"

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

void GreeterHelp::nmNetworkSwitch(bool val)
{
    relayToMainThread([=] { runNmcli({QStringLiteral("networking"), onOff(val)}, {}); });
}

void GreeterHelp::nmWifiSwitch(bool val)
{
    relayToMainThread([=] {
        runNmcli({QStringLiteral("radio"), QStringLiteral("wifi"), onOff(val)}, {});
    });
}
