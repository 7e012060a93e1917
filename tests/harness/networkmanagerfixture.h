// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <sys/types.h>

class ServiceFixture;

// The output of one run of a command-line tool.
struct CommandResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Empty when the tool exited 0, else its exit code and what it complained.
    QString failure() const;
};

// The network the fixture's NetworkManager manages: one veth whose peer sits in a
// second namespace, on TEST-NET-2, with TEST-NET-3 for name servers nobody asks.
namespace FixtureNetwork {
const QString Ethernet = QStringLiteral("802-3-ethernet");
const QString Address = QStringLiteral("198.51.100.2");
const QString Gateway = QStringLiteral("198.51.100.1");
const QString NameServer = QStringLiteral("203.0.113.53");
} // namespace FixtureNetwork

// A real NetworkManager, or the Wi-Fi mock standing in for one, on a test bus, run
// by networkmanager-fixture.sh. The script confines it and removes everything it
// made once its standard input closes, so also when the test process dies.
class NetworkManagerFixture
{
public:
    enum class Kind { NetworkManager, WifiMock };

    NetworkManagerFixture(Kind kind, const QString &busAddress, const QString &directory);
    ~NetworkManagerFixture();

    // Why this machine cannot run the daemon confined, or an empty text.
    static QString namespacesUnavailable();
    // The directory of the real nmcli, for the service's PATH.
    static QString nmcliDirectory();
    // The installed bus policy file `name` (NetworkManager's, polkit's), which the
    // test bus must include; empty when there is none.
    static QString busPolicyFile(const QString &name);
    // A property of the manager object, read over `bus`; invalid if unreadable.
    static QVariant managerProperty(const QDBusConnection &bus, const QString &name);

    // For initTestCase: starts `service` on a bus that admits NetworkManager too,
    // with the real nmcli on the service's PATH, then a fixture of `kind` on that
    // bus with its files in the service fixture's directory under `name`. Skips the
    // test case on a machine that cannot make the namespaces (fails it where CI is
    // set), and fails it when anything else goes wrong.
    static void startBehindService(ServiceFixture &service, Kind kind, const QString &name,
                                   std::unique_ptr<NetworkManagerFixture> &started);

    // Empty on success, else what went wrong.
    QString start();
    void stop();
    // What the script announced: DEVICE, PEER_ADDRESS, PEER_NAMESPACE, CALL_LOG, ...
    QString value(const QString &key) const { return values_.value(key); }

    // The real nmcli on the fixture's bus, in English.
    CommandResult nmcli(const QStringList &arguments) const;
    // The same under another account, which NetworkManager asks polkit about.
    CommandResult nmcliAs(uid_t uid, gid_t gid, const QStringList &arguments) const;
    // `nmcli -g FIELD connection show NAME`, without the final line feed.
    QString profileField(const QString &name, const QString &field) const;
    bool profileExists(const QString &name) const;
    // Deletes every profile of this type.
    void deleteProfiles(const QString &type) const;
    // Whether the peer namespace gets an answer from `address`, a few tries.
    bool peerGetsPingReply(const QString &address) const;

private:
    Kind kind_;
    QString busAddress_;
    QString directory_;
    QProcess script_;
    QMap<QString, QString> values_;
};
