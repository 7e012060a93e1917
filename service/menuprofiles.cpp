// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedrun.h"
#include "menuoperations.h"

#include <QUuid>
#include <algorithm>

namespace {

// More than any menu offers; each server is one word of one argument.
const int MostDnsServers = 16;
const uint LongestPrefix = 32;

// A profile is named by its UUID alone: a name may be ambiguous or an nmcli
// keyword. Only the canonical form passes, so nothing else reaches nmcli.
bool isUuid(const QString &text)
{
    const QUuid uuid(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text.toLower();
}

MenuAnswer notAUuid()
{
    return failure(MenuError::InvalidArgument, QStringLiteral("A profile is named by its UUID"));
}

QStringList profile(const QString &command, const QString &uuid)
{
    return {QStringLiteral("connection"), command, QStringLiteral("uuid"), uuid};
}

MenuAnswer runOnProfile(const QString &command, const QString &uuid,
                        const QStringList &settings = {})
{
    if (!isUuid(uuid))
        return notAUuid();
    return answerOf(runNmcliCaptured(profile(command, uuid) + settings));
}

bool isDnsServer(const QString &server)
{
    // A comma or a blank would make two entries of one in nmcli's list.
    return !server.isEmpty() && !server.contains(QLatin1Char(',')) &&
           server.simplified() == server && !server.contains(QLatin1Char(' '));
}

} // namespace

MenuAnswer activateProfile(const QString &uuid)
{
    if (!isUuid(uuid))
        return notAUuid();
    return runActivation(profile(QStringLiteral("up"), uuid), Missing::Profile).answer;
}

MenuAnswer deactivateProfile(const QString &uuid)
{
    return runOnProfile(QStringLiteral("down"), uuid);
}

MenuAnswer applyProfile(const QString &uuid)
{
    if (!isUuid(uuid))
        return notAUuid();
    const CapturedRun shown =
        runNmcliCaptured(QStringList{QStringLiteral("-g"), QStringLiteral("GENERAL.DEVICES")} +
                         profile(QStringLiteral("show"), uuid));
    if (!shown.succeeded())
        return answerOf(shown);
    const QString device = QString::fromUtf8(shown.out.trimmed());
    if (device.isEmpty())
        return failure(MenuError::NotActive, QStringLiteral("The profile is not active"));
    // Reapplying keeps the link up; NetworkManager refuses it for changes it can only
    // make by activating the profile again, which then does.
    if (runNmcliCaptured({QStringLiteral("device"), QStringLiteral("reapply"), device}).succeeded())
        return succeeded();
    return activateProfile(uuid);
}

MenuAnswer addWiredProfile(const QString &name, const QString &ifname)
{
    // The profile gets its UUID from here, so that the answer needs no parsing of
    // a line that holds the name too.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MenuAnswer answer = answerOf(runNmcliCaptured(
        {QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"),
         QStringLiteral("ethernet"), QStringLiteral("con-name"), name, QStringLiteral("ifname"),
         ifname, QStringLiteral("connection.uuid"), uuid}));
    if (!answer.failed())
        answer.arguments = {uuid};
    return answer;
}

MenuAnswer removeProfile(const QString &uuid)
{
    return runOnProfile(QStringLiteral("delete"), uuid);
}

MenuAnswer setProfileManualIpv4(const QString &uuid, const QString &address, uint prefix,
                                const QString &gateway, const QStringList &dns)
{
    if (prefix > LongestPrefix)
        return failure(MenuError::InvalidArgument,
                       QStringLiteral("The prefix length is 0 to 32, not a mask"));
    if (address.isEmpty() || address.contains(QLatin1Char('/')))
        return failure(MenuError::InvalidArgument,
                       QStringLiteral("The address goes without its prefix"));
    if (dns.size() > MostDnsServers || !std::all_of(dns.begin(), dns.end(), isDnsServer))
        return failure(MenuError::InvalidArgument,
                       QStringLiteral("Each DNS server is one address, at most 16 of them"));
    return runOnProfile(
        QStringLiteral("modify"), uuid,
        {QStringLiteral("ipv4.method"), QStringLiteral("manual"), QStringLiteral("ipv4.addresses"),
         address + QLatin1Char('/') + QString::number(prefix), QStringLiteral("ipv4.gateway"),
         gateway, QStringLiteral("ipv4.dns"), dns.join(QLatin1Char(','))});
}

MenuAnswer setProfileAutomaticIpv4(const QString &uuid)
{
    // With the method alone, the static addresses and gateway would stay beside
    // DHCP's.
    return runOnProfile(QStringLiteral("modify"), uuid,
                        {QStringLiteral("ipv4.method"), QStringLiteral("auto"),
                         QStringLiteral("ipv4.addresses"), QString(),
                         QStringLiteral("ipv4.gateway"), QString()});
}

MenuAnswer setProfileAutoconnect(const QString &uuid, bool on)
{
    return runOnProfile(QStringLiteral("modify"), uuid,
                        {QStringLiteral("connection.autoconnect"),
                         on ? QStringLiteral("yes") : QStringLiteral("no")});
}

MenuAnswer profileAutoconnect(const QString &uuid)
{
    if (!isUuid(uuid))
        return notAUuid();
    const CapturedRun shown = runNmcliCaptured(
        QStringList{QStringLiteral("-g"), QStringLiteral("connection.autoconnect")} +
        profile(QStringLiteral("show"), uuid));
    if (!shown.succeeded())
        return answerOf(shown);
    const QByteArray value = shown.out.trimmed();
    if (value != "yes" && value != "no")
        return failure(MenuError::Failed, QStringLiteral("nmcli listed no autoconnect value"));
    return succeeded({value == "yes"});
}
