// SPDX-License-Identifier: GPL-2.0-or-later
#include "busgate.h"

#include "argumentvector.h"
#include "buslibrary.h"
#include "failurelines.h"
#include "logging.h"
#include "objectxml.h"

#include <QDBusConnectionInterface>
#include <QMetaClassInfo>
#include <QThread>
#include <algorithm>
#include <malloc.h>

namespace {

// What a call costs beyond its arguments, so that even empty calls count.
const qint64 CallOverheadBytes = 256;

// A backlog this long means a burst; what it took is handed back to the system
// once it has been worked off, since the allocator would keep it otherwise.
const int BurstBacklog = 16;

// Long enough for a daemon busy with a flood to read what was sent before.
const int DaemonRoundTripMs = 25000;

const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
const QString LimitsExceededText =
    QStringLiteral("The service holds as many calls from this account as it takes at once");

// The bytes `text` takes as UTF-8, as on the bus and in nmcli's argv: one per
// unit, one more from U+0080 on, and one more again from U+0800 on but for the
// two halves of a pair, which take four together. Without a branch, so that the
// compiler makes one pass of a few instructions per unit over a long name.
qint64 utf8Length(const QString &text)
{
    qint64 length = text.size();
    const char16_t *unit = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = unit + text.size();
    for (; unit < end; ++unit) {
        const char16_t value = *unit;
        const bool halfOfPair = (value & 0xF800) == 0xD800;
        length += (value >= 0x80) + (value >= 0x800 && !halfOfPair);
    }
    return length;
}

} // namespace

BusGate::BusGate(const QDBusConnection &connection) : connection_(connection), accounts_(connection)
{
    connect(&accounts_, &CallerAccounts::accountKnown, this, &BusGate::accountKnown);
    connect(&accounts_, &CallerAccounts::accountUnknown, this, &BusGate::accountUnknown);
}

bool BusGate::open(QObject &service, const QString &objectPath, const QString &serviceName)
{
    const QMetaObject &description = *service.metaObject();
    service_ = &service;
    objectPath_ = objectPath;
    interface_ = QString::fromLatin1(
        description.classInfo(description.indexOfClassInfo("D-Bus Interface")).value());
    methods_ = std::make_unique<ExportedMethods>(description);
    standardCalls_ = std::make_unique<StandardCalls>(objectPath, interface_,
                                                     objectIntrospection(*methods_, interface_));
    limitBusLibrary(connection_);
    screenMessages();
    // The gate comes first: a call reaches the service as soon as it has the name,
    // the one that started it by bus activation first of all, and must find the
    // gate there. QtDBus makes a helper object of the gate's on registering it,
    // which must happen on the gate's thread; nobody knows the connection yet, so
    // the gate moves only then to the thread QtDBus hands it every message on: the
    // one that reads the bus, where the bus interface object, a child of the
    // connection's own, lives. The name request is never queued: a second
    // instance must leave the running one alone and go away quietly, as must an
    // instance the bus policy refuses.
    const QDBusConnectionInterface *bus = connection_.interface();
    if (!bus ||
        !connection_.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
        return false;
    moveToThread(bus->thread());
    accounts_.moveToThread(bus->thread());
    return connection_.registerService(serviceName);
}

bool BusGate::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // A call behind the last one is never served; its caller learns so when the
    // service leaves the bus.
    if (stopped_)
        return true;
    const ExportedMethods::Method *method =
        message.path() == objectPath_ ? methods_->match(message, interface_) : nullptr;
    if (!method) {
        if (message.isReplyRequired())
            connection_.send(standardCalls_->replyTo(message));
        return true;
    }

    Call call{message, method, Admission::AccountNotYetKnown, CallOverheadBytes};
    bool runnable = true;
    for (const QVariant &argument : message.arguments()) {
        if (argument.userType() != QMetaType::QString)
            continue;
        const qint64 length = utf8Length(argument.toString());
        runnable = runnable && length <= longestNmcliArgument();
        call.bytes += length;
    }
    if (runnable)
        offer(std::move(call));
    else
        answerUnrunnable(call);
    return true;
}

QString BusGate::introspect(const QString &) const
{
    // Never asked: handleMessage() answers introspection itself.
    return QString();
}

void BusGate::offer(Call call)
{
    const QString sender = call.message.service();
    if (const std::optional<qint64> account = accounts_.known(sender)) {
        call.account = *account;
        admit(std::move(call));
        return;
    }
    // The sender's calls wait for its account in the order they came.
    if (!admission_.take(Admission::AccountNotYetKnown, call.bytes)) {
        refuse(call.message);
        return;
    }
    waitingForAccount_[sender].append(std::move(call));
    accounts_.lookUp(sender);
}

void BusGate::accountKnown(const QString &sender, qint64 account)
{
    const QList<Call> waiting = waitingForAccount_.take(sender);
    for (Call call : waiting) {
        admission_.giveBack(Admission::AccountNotYetKnown, call.bytes);
        call.account = account;
        if (!stopped_)
            admit(std::move(call));
    }
}

void BusGate::accountUnknown(const QString &sender)
{
    // A sender gone before the bus named its account may still have sent a call
    // that wants no reply, exitGreeterHelp among them: its calls are carried out,
    // on places of their own.
    accountKnown(sender, Admission::AccountOfAGoneCaller);
}

void BusGate::admit(Call call)
{
    if (!admission_.take(call.account, call.bytes)) {
        refuse(call.message);
        return;
    }
    const CallSerial serial = nextSerial_++;
    const ExportedMethods::Method *method = call.method;
    const QVariantList arguments = call.message.arguments();
    callsInProgress_.insert(serial, std::move(call));
    backlogPeak_ = std::max(backlogPeak_, qsizetype(callsInProgress_.size()));
    QMetaObject::invokeMethod(
        service_,
        [this, serial, method, arguments] {
            const QVariantList replyArguments =
                ExportedMethods::invoke(*service_, *method, arguments);
            QMetaObject::invokeMethod(
                this, [this, serial, replyArguments] { finishCall(serial, replyArguments); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BusGate::finishCall(CallSerial serial, const QVariantList &replyArguments)
{
    const Call call = callsInProgress_.take(serial);
    admission_.giveBack(call.account, call.bytes);
    answer(call.message, replyArguments);
    if (callsInProgress_.isEmpty() && backlogPeak_ >= BurstBacklog) {
        backlogPeak_ = 0;
        malloc_trim(0);
    }
}

void BusGate::answerUnrunnable(const Call &call)
{
    if (const FailureLine *line = failureLineOf(call.method->name.constData()))
        logRunFailure(*line);
    answer(call.message, call.method->hasResult ? QVariantList{false} : QVariantList{});
}

// Both build a reply only for a call that asked for one: a flood of those that
// did not costs no reply at all.
void BusGate::refuse(const QDBusMessage &call)
{
    if (call.isReplyRequired())
        connection_.send(call.createErrorReply(LimitsExceeded, LimitsExceededText));
}

void BusGate::answer(const QDBusMessage &call, const QVariantList &replyArguments)
{
    if (call.isReplyRequired())
        connection_.send(call.createReply(replyArguments));
}

void BusGate::stopAfterEarlierReplies()
{
    stopped_ = true;
    stopScreening();
    // exit() takes Qt's type registry down while the bus thread may be handing a
    // later message to this object, which Qt then reports on stderr: once this has
    // returned, no message reaches the object any more.
    connection_.unregisterObject(QStringLiteral("/"));
    // The replies of the earlier calls wait on the bus thread, and then in the bus
    // library, to be written; exit() would drop them. A send from this thread
    // queues behind them on the bus thread, and the daemon handles a connection's
    // messages in order: once it has answered, it holds every one of them. The
    // bus thread has then also finished any message it was handing to this object
    // when it was unregistered.
    connection_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("GetId")),
                     QDBus::Block, DaemonRoundTripMs);
}
