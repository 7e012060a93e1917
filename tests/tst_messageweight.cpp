// SPDX-License-Identifier: GPL-2.0-or-later
// GLib's headers name members after Qt's keywords: they come first.
// clang-format off
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
// clang-format on

#include "processstats.h"
#include "servicefixture.h"

#include <QElapsedTimer>
#include <QtTest>
#include <csignal>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

// What a single message costs the service, whatever it carries: the longest the
// bus delivers, of every shape QtDBus would turn into Qt values, and descriptors
// passed to methods that take none. The service stays within a bounded peak,
// gives the memory back, holds no passed descriptor beyond the message's receipt
// and keeps answering root.
class MessageWeightTest : public QObject
{
    Q_OBJECT

private slots:
    void longestMessagesCostABoundedPeak_data();
    void longestMessagesCostABoundedPeak();
    void aCallReadWithALongMessageIsAnswered_data();
    void aCallReadWithALongMessageIsAnswered();
    void passedDescriptorsAreLetGoAtReceipt_data();
    void passedDescriptorsAreLetGoAtReceipt();
};

namespace {

// The bus's limit for one message is 32 MiB; the header takes the rest.
const int BodyBytes = 32 * 1024 * 1024 - 4096;
const int MessagesPerShape = 3;
// The bounds the service is held to for one such message: far above what it
// takes (some 40 MiB at its peak), far below what QtDBus would take for one of
// them (hundreds of MiB).
const long PeakBoundKiB = 160 * 1024;
const long ResidentBoundKiB = 16 * 1024;
const int ReturnBoundMs = 20000;
const int PingBoundMs = 300000;
const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

// A connection of the test's own through the bus library, for messages QtDBus
// would take too long to build or could not build at all.
class RawClient
{
public:
    explicit RawClient(const QString &address)
    {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.toUtf8().constData(), &error);
        if (connection_ && !dbus_bus_register(connection_, &error)) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
            connection_ = nullptr;
        }
        dbus_error_free(&error);
    }
    ~RawClient()
    {
        if (!connection_)
            return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isConnected() const { return connection_; }

    // Sends `message` and takes it; false when it could not be sent.
    bool send(DBusMessage *message)
    {
        const bool sent = message && dbus_connection_send(connection_, message, nullptr);
        if (message)
            dbus_message_unref(message);
        dbus_connection_flush(connection_);
        return sent;
    }

    // The reply's error name, or an empty text for a method return; takes `message`.
    QString errorOfCall(DBusMessage *message) { return replyTo(sendWithReply(message)); }

    // Sends `message`, which wants a reply, and takes it; the reply's error name,
    // or an empty text for a method return, comes from replyTo().
    DBusPendingCall *sendWithReply(DBusMessage *message)
    {
        DBusPendingCall *pending = nullptr;
        dbus_connection_send_with_reply(connection_, message, &pending, 60000);
        dbus_message_unref(message);
        dbus_connection_flush(connection_);
        return pending;
    }
    static QString replyTo(DBusPendingCall *pending)
    {
        if (!pending)
            return QStringLiteral("not sent");
        dbus_pending_call_block(pending);
        DBusMessage *reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        DBusError error;
        dbus_error_init(&error);
        const bool failed = !reply || dbus_set_error_from_message(&error, reply);
        const QString name =
            failed ? QString::fromLatin1(error.name ? error.name : "no reply") : QString();
        dbus_error_free(&error);
        if (reply)
            dbus_message_unref(reply);
        return name;
    }

    // Returns once the daemon has routed everything sent before.
    bool daemonHasTakenEverything()
    {
        return errorOfCall(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                        DBUS_INTERFACE_DBUS, "GetId"))
            .isEmpty();
    }

private:
    DBusConnection *connection_ = nullptr;
};

using Body = std::function<void(DBusMessageIter *)>;

void appendString(DBusMessageIter *iterator, const char *text)
{
    dbus_message_iter_append_basic(iterator, DBUS_TYPE_STRING, &text);
}

// Strings of one character take eight bytes each on the wire.
void oneCharacterStrings(DBusMessageIter *iterator, int bytes)
{
    DBusMessageIter array;
    dbus_message_iter_open_container(iterator, DBUS_TYPE_ARRAY, "s", &array);
    for (int element = 0; element < bytes / 8; ++element)
        appendString(&array, "x");
    dbus_message_iter_close_container(iterator, &array);
}

void stringArray(DBusMessageIter *iterator)
{
    oneCharacterStrings(iterator, BodyBytes);
}

void byteArray(DBusMessageIter *iterator)
{
    const QByteArray bytes(BodyBytes, 'x');
    const char *data = bytes.constData();
    DBusMessageIter array;
    dbus_message_iter_open_container(iterator, DBUS_TYPE_ARRAY, "y", &array);
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, int(bytes.size()));
    dbus_message_iter_close_container(iterator, &array);
}

// Entries of a one-character name and a byte take sixteen bytes each.
void dictionary(DBusMessageIter *iterator)
{
    DBusMessageIter array;
    dbus_message_iter_open_container(iterator, DBUS_TYPE_ARRAY, "{sv}", &array);
    for (int element = 0; element < BodyBytes / 16; ++element) {
        DBusMessageIter entry;
        DBusMessageIter value;
        const unsigned char byte = 1;
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        appendString(&entry, "k");
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "y", &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_BYTE, &byte);
        dbus_message_iter_close_container(&entry, &value);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(iterator, &array);
}

// A variant holding arrays of arrays of strings, for QtDBus to convert in depth.
void nested(DBusMessageIter *iterator)
{
    const int inner = 64;
    DBusMessageIter variant;
    DBusMessageIter outer;
    dbus_message_iter_open_container(iterator, DBUS_TYPE_VARIANT, "aas", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "as", &outer);
    for (int array = 0; array < inner; ++array)
        oneCharacterStrings(&outer, BodyBytes / inner - 8);
    dbus_message_iter_close_container(&variant, &outer);
    dbus_message_iter_close_container(iterator, &variant);
}

// One string as long as the message: the one shape the service does convert,
// two bytes for each.
void longString(DBusMessageIter *iterator)
{
    const QByteArray text(BodyBytes, 'x');
    appendString(iterator, text.constData());
}

DBusMessage *serviceMessage(bool signal, const char *interface, const char *member,
                            const Body &body)
{
    const QByteArray path = ServiceFixture::ObjectPath.toUtf8();
    const QByteArray name = ServiceFixture::ServiceName.toUtf8();
    DBusMessage *message = signal ? dbus_message_new_signal(path.constData(), interface, member)
                                  : dbus_message_new_method_call(name.constData(), path.constData(),
                                                                 interface, member);
    if (signal)
        dbus_message_set_destination(message, name.constData());
    DBusMessageIter iterator;
    dbus_message_iter_init_append(message, &iterator);
    body(&iterator);
    return message;
}

} // namespace

Q_DECLARE_METATYPE(Body)

void MessageWeightTest::longestMessagesCostABoundedPeak_data()
{
    QTest::addColumn<bool>("signal");
    QTest::addColumn<QByteArray>("interface");
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<Body>("body");
    QTest::addColumn<bool>("refused");

    const QByteArray peer = DBUS_INTERFACE_PEER;
    const QByteArray properties = DBUS_INTERFACE_PROPERTIES;
    const QByteArray object = ServiceFixture::Interface.toUtf8();
    QTest::newRow("as to Peer.Ping")
        << false << peer << QByteArray("Ping") << Body(stringArray) << true;
    QTest::newRow("as to Introspect") << false << QByteArray(DBUS_INTERFACE_INTROSPECTABLE)
                                      << QByteArray("Introspect") << Body(stringArray) << true;
    QTest::newRow("as to Properties.Get")
        << false << properties << QByteArray("Get") << Body(stringArray) << true;
    QTest::newRow("as to a method")
        << false << object << QByteArray("nmConnDelete") << Body(stringArray) << true;
    QTest::newRow("as as a unicast signal")
        << true << object << QByteArray("Flood") << Body(stringArray) << false;
    QTest::newRow("ay to a method")
        << false << object << QByteArray("nmConnDelete") << Body(byteArray) << true;
    QTest::newRow("a{sv} to Properties.Set")
        << false << properties << QByteArray("Set") << Body(dictionary) << true;
    QTest::newRow("v of aas to Peer.Ping")
        << false << peer << QByteArray("Ping") << Body(nested) << true;
    QTest::newRow("one string to Introspect")
        << false << QByteArray(DBUS_INTERFACE_INTROSPECTABLE) << QByteArray("Introspect")
        << Body(longString) << false;
}

void MessageWeightTest::longestMessagesCostABoundedPeak()
{
    QFETCH(bool, signal);
    QFETCH(QByteArray, interface);
    QFETCH(QByteArray, member);
    QFETCH(Body, body);
    QFETCH(bool, refused);

    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const pid_t pid = pid_t(fixture.service().pid());
    // What the first calls of their kind cost once, outside the figures.
    QCOMPARE(fixture.call(QStringLiteral("Ping"), {}, QStringLiteral(DBUS_INTERFACE_PEER)).type(),
             QDBusMessage::ReplyMessage);
    const ProcessMemory before = processMemory(pid);

    RawClient client(fixture.bus().address());
    QVERIFY(client.isConnected());
    QElapsedTimer sending;
    sending.start();
    DBusMessage *heavy = serviceMessage(signal, interface.constData(), member.constData(), body);
    for (int message = 0; message < MessagesPerShape; ++message) {
        DBusMessage *copy = dbus_message_copy(heavy);
        if (!signal)
            dbus_message_set_no_reply(copy, TRUE);
        QVERIFY(client.send(copy));
    }
    QVERIFY(client.daemonHasTakenEverything());
    QElapsedTimer pinging;
    pinging.start();
    // Behind the messages in the daemon's queue: how soon is the benchmark's part.
    const QDBusMessage ping =
        fixture.call(QStringLiteral("Ping"), {}, QStringLiteral(DBUS_INTERFACE_PEER), PingBoundMs);
    const qint64 pingMs = pinging.elapsed();
    QVERIFY2(ping.type() == QDBusMessage::ReplyMessage,
             qPrintable(ping.errorName() + QLatin1Char(' ') + ping.errorMessage()));
    const ProcessMemory peak = processMemory(pid);

    QElapsedTimer returning;
    returning.start();
    ProcessMemory after = processMemory(pid);
    while (after.residentKiB - before.residentKiB > ResidentBoundKiB &&
           returning.elapsed() < ReturnBoundMs) {
        QTest::qWait(100);
        after = processMemory(pid);
    }
    qInfo("%d messages in %lld ms, root's Ping after them %lld ms; VmHWM %ld -> %ld KiB, "
          "VmRSS %ld -> %ld KiB",
          MessagesPerShape, sending.elapsed(), pingMs, before.peakKiB, peak.peakKiB,
          before.residentKiB, after.residentKiB);
    QVERIFY(fixture.service().isRunning());
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    QVERIFY2(peak.peakKiB - before.peakKiB <= PeakBoundKiB,
             qPrintable(QStringLiteral("VmHWM grew by %1 KiB").arg(peak.peakKiB - before.peakKiB)));
    QVERIFY2(after.residentKiB - before.residentKiB <= ResidentBoundKiB,
             qPrintable(QStringLiteral("VmRSS stayed %1 KiB above the start")
                            .arg(after.residentKiB - before.residentKiB)));
#endif

    // The same message from a caller that wants the answer.
    if (signal) {
        dbus_message_unref(heavy);
        return;
    }
    const QString error = client.errorOfCall(heavy);
    if (refused)
        QCOMPARE(error, LimitsExceeded);
    else
        QVERIFY(error != LimitsExceeded);
}

void MessageWeightTest::aCallReadWithALongMessageIsAnswered_data()
{
    QTest::addColumn<Body>("body");
    QTest::newRow("one string, which QtDBus converts") << Body(longString);
    QTest::newRow("an array, which the service refuses unconverted") << Body(stringArray);
}

// While the service is stopped, a new connection sends a long message and a Ping
// behind it, so that the service reads them from one stream, the end of the one
// with the other and with the daemon's answer about the connection: the Ping is
// answered once the long message is handled, not only when something else
// happens to arrive.
void MessageWeightTest::aCallReadWithALongMessageIsAnswered()
{
    QFETCH(Body, body);
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    DBusMessage *heavy = serviceMessage(false, DBUS_INTERFACE_INTROSPECTABLE, "Introspect", body);
    dbus_message_set_no_reply(heavy, TRUE);

    const pid_t pid = pid_t(fixture.service().pid());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    RawClient client(fixture.bus().address());
    const bool sent = client.isConnected() && client.send(heavy);
    DBusPendingCall *ping = client.sendWithReply(dbus_message_new_method_call(
        ServiceFixture::ServiceName.toUtf8().constData(),
        ServiceFixture::ObjectPath.toUtf8().constData(), DBUS_INTERFACE_PEER, "Ping"));
    const bool taken = client.daemonHasTakenEverything();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(sent && ping && taken);
    QCOMPARE(RawClient::replyTo(ping), QString());
}

namespace {

// The bus passes at most this many with one message.
const int DescriptorsPerCall = 16;
const int CallsWithDescriptors = 40;

// A GDBus connection: GDBus lets a caller attach descriptors that no argument
// names, so that the call keeps the signature of a method that takes none.
class GlibClient
{
public:
    explicit GlibClient(const QString &address)
    {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.toUtf8().constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~GlibClient()
    {
        if (connection_)
            g_object_unref(connection_);
    }
    GlibClient(const GlibClient &) = delete;
    GlibClient &operator=(const GlibClient &) = delete;

    bool isConnected() const { return connection_; }

    // nmConnDelete(`name`) with DescriptorsPerCall copies of `descriptor`: the
    // reply's error name, an empty text for a method return, or "sent" for a call
    // that wants no reply and was sent.
    QString deleteWithDescriptors(const QByteArray &name, int descriptor, bool wantsReply)
    {
        GDBusMessage *message = g_dbus_message_new_method_call(
            ServiceFixture::ServiceName.toUtf8().constData(),
            ServiceFixture::ObjectPath.toUtf8().constData(),
            ServiceFixture::Interface.toUtf8().constData(), "nmConnDelete");
        g_dbus_message_set_body(message, g_variant_new("(s)", name.constData()));
        GUnixFDList *descriptors = g_unix_fd_list_new();
        for (int copy = 0; copy < DescriptorsPerCall; ++copy)
            g_unix_fd_list_append(descriptors, descriptor, nullptr);
        g_dbus_message_set_unix_fd_list(message, descriptors);
        g_object_unref(descriptors);
        QString outcome;
        if (!wantsReply) {
            g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
            if (g_dbus_connection_send_message(connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                               nullptr, nullptr))
                outcome = QStringLiteral("sent");
        } else if (GDBusMessage *reply = g_dbus_connection_send_message_with_reply_sync(
                       connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 60000, nullptr,
                       nullptr, nullptr)) {
            outcome = QString::fromLatin1(g_dbus_message_get_error_name(reply));
            g_object_unref(reply);
        } else {
            outcome = QStringLiteral("no reply");
        }
        g_object_unref(message);
        return outcome;
    }

    // Returns once the daemon has routed everything sent before.
    bool daemonHasTakenEverything()
    {
        GVariant *reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        return reply;
    }

private:
    GDBusConnection *connection_ = nullptr;
};

} // namespace

void MessageWeightTest::passedDescriptorsAreLetGoAtReceipt_data()
{
    QTest::addColumn<bool>("wantsReply");
    QTest::newRow("calls that want a reply") << true;
    QTest::newRow("calls that want none") << false;
}

void MessageWeightTest::passedDescriptorsAreLetGoAtReceipt()
{
    QFETCH(bool, wantsReply);
    ServiceFixture fixture;
    const QString failure = fixture.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture.clearRecords();
    const pid_t pid = pid_t(fixture.service().pid());

    // A slow run holds the main thread, so that every call behind it is held.
    fixture.nmcli().setDelayMs(3000);
    QDBusMessage slow =
        QDBusMessage::createMethodCall(ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                       ServiceFixture::Interface, QStringLiteral("nmConnDelete"));
    slow.setArguments({QStringLiteral("slow")});
    QVERIFY(fixture.client().send(slow));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 30000);
    const int descriptorsBefore = processDescriptorCount(pid);

    GlibClient client(fixture.bus().address());
    QVERIFY(client.isConnected());
    const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(passed >= 0);
    for (int call = 0; call < CallsWithDescriptors; ++call) {
        const QString outcome = client.deleteWithDescriptors(
            QByteArrayLiteral("passed-") + QByteArray::number(call), passed, wantsReply);
        QCOMPARE(outcome, wantsReply ? LimitsExceeded : QStringLiteral("sent"));
    }
    close(passed);
    QVERIFY(client.daemonHasTakenEverything());
    // The service handles its messages in order: once this is answered, it has
    // received every call before.
    QCOMPARE(fixture.call(QStringLiteral("Ping"), {}, QStringLiteral(DBUS_INTERFACE_PEER)).type(),
             QDBusMessage::ReplyMessage);
    const int descriptorsAfter = processDescriptorCount(pid);
    qInfo("descriptors of the service: %d before, %d after %d calls of %d each", descriptorsBefore,
          descriptorsAfter, CallsWithDescriptors, DescriptorsPerCall);
    QVERIFY2(descriptorsAfter <= descriptorsBefore,
             qPrintable(
                 QStringLiteral("%1 descriptors held").arg(descriptorsAfter - descriptorsBefore)));
    // None of them was held to be carried out after the slow run.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.nmcli().runs().first().complete, 30000);
    QTest::qWait(500);
    QCOMPARE(fixture.nmcli().runs().size(), 1);
}

QTEST_GUILESS_MAIN(MessageWeightTest)
#include "tst_messageweight.moc"
