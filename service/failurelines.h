// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The LOG_ERR line a method writes when its nmcli run does not succeed:
// "execute 'nmcli <subcommand>' in function '<method>' failed". The other
// methods' failures are silent.
struct FailureLine
{
    const char *subcommand;
    const char *method;
};

inline constexpr FailureLine JoinWifiFailed{"device wifi connect", "execConnWifiPWD"};
inline constexpr FailureLine JoinHiddenWifiFailed{"device wifi connect", "execConnWifiHiden"};
inline constexpr FailureLine SetManualIpv4Failed{"connection modify",
                                                 "zorvo_network_set_manualall"};
inline constexpr FailureLine DeleteEthernetProfileFailed{"connection delete",
                                                         "zorvo_network_del_ethernet_con"};
inline constexpr FailureLine SetAutomaticIpv4Failed{"connection modify",
                                                    "zorvo_network_set_automethod"};
inline constexpr FailureLine TakeConnectionDownFailed{"connection down",
                                                      "zorvo_network_set_con_down"};
