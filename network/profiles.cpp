/*
 * Adds, edits, deletes and takes down connection profiles, with one nmcli run per call. The work
 * goes to relayToMainThread as a lambda with copies of the arguments, and no method returns a
 * result. nmConnAdd and nmConnDelete drop nmcli's status; the other four log a failure in fixed
 * words, which keeps profile names and addresses out of that message.
 */
#include "greeterhelp.h"
#include "nmcli.h"

void GreeterHelp::nmConnAdd(QString conn, QString ifname)
{
    relayToMainThread([=] {
        // Keywords and values are separate list items, so a profile name with blanks stays one
        // argument.
        runNmcli({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("con-name"),
                  conn, QStringLiteral("ifname"), ifname, QStringLiteral("type"),
                  QStringLiteral("ethernet")},
                 {});
    });
}

void GreeterHelp::nmConnDelete(QString conn)
{
    relayToMainThread([=] {
        runNmcli({QStringLiteral("connection"), QStringLiteral("delete"), conn}, {});
    });
}

void GreeterHelp::zorvo_network_set_manualall(QString con_name, QString addr, QString mask,
                                              QString gateway, QString dns)
{
    relayToMainThread([=] {
        // The address and the prefix travel as received; nmcli judges them.
        const int status =
            runNmcli({QStringLiteral("connection"), QStringLiteral("modify"), con_name,
                      QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                      QStringLiteral("ipv4.address"), addr + QLatin1Char('/') + mask,
                      QStringLiteral("ipv4.gateway"), gateway, QStringLiteral("ipv4.dns"), dns},
                     {});
        // Also true for the negative statuses, such as a run that was not started or was killed by
        // a signal.
        if (status != 0)
            logOperationFailure("connection modify", "zorvo_network_set_manualall");
    });
}

void GreeterHelp::zorvo_network_del_ethernet_con(QString con_name)
{
    relayToMainThread([=] {
        const int status =
            runNmcli({QStringLiteral("connection"), QStringLiteral("delete"), con_name}, {});
        if (status != 0)
            logOperationFailure("connection delete", "zorvo_network_del_ethernet_con");
    });
}

void GreeterHelp::zorvo_network_set_automethod(QString con_name)
{
    relayToMainThread([=] {
        // Changes the method alone; address, gateway and DNS are not part of this command.
        const int status =
            runNmcli({QStringLiteral("connection"), QStringLiteral("modify"), con_name,
                      QStringLiteral("ipv4.method"), QStringLiteral("auto")},
                     {});
        if (status != 0)
            logOperationFailure("connection modify", "zorvo_network_set_automethod");
    });
}

void GreeterHelp::zorvo_network_set_con_down(QString con_name)
{
    relayToMainThread([=] {
        // Deactivates the connection; the profile itself stays stored, unlike with "connection
        // delete".
        const int status =
            runNmcli({QStringLiteral("connection"), QStringLiteral("down"), con_name}, {});
        if (status != 0)
            logOperationFailure("connection down", "zorvo_network_set_con_down");
    });
}
