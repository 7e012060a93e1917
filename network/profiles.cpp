#include "greeterhelp.h"

void GreeterHelp::nmConnAdd(QString, QString) {}
void GreeterHelp::nmConnDelete(QString) {}
void GreeterHelp::zorvo_network_set_manualall(QString, QString, QString, QString, QString) {}
void GreeterHelp::zorvo_network_del_ethernet_con(QString) {}
void GreeterHelp::zorvo_network_set_automethod(QString) {}
void GreeterHelp::zorvo_network_set_con_down(QString) {}
