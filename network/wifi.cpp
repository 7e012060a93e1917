/*
 * Both methods ignore their arguments and start nothing; execConnWifiPWD returns false.
 */
#include "greeterhelp.h"

bool GreeterHelp::execConnWifiPWD(QString, QString)
{
    return false;
}

void GreeterHelp::execConnWifiHiden(QString, QString) {}
