#include "greeterhelp.h"

bool GreeterHelp::zorvo_network_set_autoconnect(QString, bool)
{
    return false;
}

bool GreeterHelp::zorvo_network_get_autoconnect(QString)
{
    return false;
}
