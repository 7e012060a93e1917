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
    runNmcli({QStringLiteral("networking"), onOff(val)}, {});
}

void GreeterHelp::nmWifiSwitch(bool val)
{
    runNmcli({QStringLiteral("radio"), QStringLiteral("wifi"), onOff(val)}, {});
}
