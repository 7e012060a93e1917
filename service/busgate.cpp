// SPDX-License-Identifier: GPL-2.0-or-later
#include "busgate.h"

#include "buslibrary.h"
#include "objectxml.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QMetaClassInfo>
#include <algorithm>
#include <cstdlib>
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
    connect(&accounts_, &CallerAccounts::accountLookupFailed, this, &BusGate::accountLookupFailed);
}

BusGate::~BusGate()
{
    for (const std::shared_ptr<Lane> &lane : std::as_const(ownLanes_)) {
        // A lane of a gate that never opened has no thread to delete its object.
        if (!lane->thread->isRunning() && !lane->thread->isFinished()) {
            delete lane->runsOn;
            continue;
        }
        lane->thread->quit();
        lane->thread->wait();
    }
}

void BusGate::serve(QObject &object, const QString &objectPath)
{
    const QMetaObject &description = *object.metaObject();
    const QString interface = QString::fromLatin1(
        description.classInfo(description.indexOfClassInfo("D-Bus Interface")).value());
    served_.push_back(std::unique_ptr<Served>(
        new Served{&object, objectPath, interface, ExportedMethods(description)}));
    for (const ExportedMethods::Method &method : served_.back()->methods.all()) {
        if (!method.ownLane)
            continue;
        auto lane = std::make_shared<Lane>();
        lane->thread = std::make_unique<QThread>();
        lane->runsOn = new QObject;
        lane->runsOn->moveToThread(lane->thread.get());
        connect(lane->thread.get(), &QThread::finished, lane->runsOn, &QObject::deleteLater);
        ownLanes_.insert(&method, lane);
    }
}

bool BusGate::open(const QString &serviceName)
{
    QList<StandardCalls::Object> objects;
    for (const std::unique_ptr<Served> &served : served_)
        objects.append({served->path, served->interface,
                        objectIntrospection(served->methods, served->interface)});
    standardCalls_ = std::make_unique<StandardCalls>(objects);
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
    for (const std::shared_ptr<Lane> &lane : std::as_const(ownLanes_))
        lane->thread->start();
    // Connections are followed only by the instance that serves, so that one
    // that goes away has no answer of the daemon's on its way to it.
    return connection_.registerService(serviceName) && accounts_.followConnections();
}

bool BusGate::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // A call behind the last one is never served; its caller learns so when the
    // service leaves the bus.
    if (stopped_)
        return true;
    const Served *served = nullptr;
    const ExportedMethods::Method *method = nullptr;
    for (const std::unique_ptr<Served> &candidate : served_) {
        if (message.path() == candidate->path) {
            served = candidate.get();
            method = served->methods.match(message, served->interface);
            break;
        }
    }
    if (!method) {
        if (message.isReplyRequired())
            connection_.send(standardCalls_->replyTo(message));
        return true;
    }

    Call call{message, served, method, Admission::CallerNotNamed, CallOverheadBytes};
    for (const QVariant &argument : message.arguments()) {
        if (argument.userType() == QMetaType::QString) {
            call.bytes += utf8Length(argument.toString());
        } else if (argument.userType() == QMetaType::QStringList) {
            // A list's texts are counted each, as the arguments they become.
            const QStringList texts = argument.toStringList();
            for (const QString &text : texts)
                call.bytes += utf8Length(text);
        }
    }
    if (method->lastCall) {
        // Whoever sent it, it waits for every call taken before it, those still
        // waiting for their account too, and no later one is taken.
        stopped_ = true;
        lastCall_ = std::move(call);
        runLastCallWhenAllAnswered();
        return true;
    }
    offer(std::move(call));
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
    // The sender's calls wait for its account in the order they came, on places
    // of their connection's; even a refused one has the account asked for, so
    // that the next call finds it.
    call.unnamedPlace = admission_.takeUnnamed(sender, call.bytes);
    accounts_.lookUp(sender);
    if (call.unnamedPlace == Admission::UnnamedPlace::None) {
        refuse(call.message);
        return;
    }
    ++callsHeld_;
    waitingForAccount_[sender].append(std::move(call));
}

void BusGate::accountKnown(const QString &sender, qint64 account)
{
    const QList<Call> waiting = waitingForAccount_.take(sender);
    for (Call call : waiting) {
        admission_.giveBackUnnamed(sender, call.bytes, call.unnamedPlace);
        call.unnamedPlace = Admission::UnnamedPlace::None;
        --callsHeld_;
        call.account = account;
        admit(std::move(call));
    }
    runLastCallWhenAllAnswered();
}

void BusGate::accountLookupFailed(const QString &sender)
{
    // A sender gone before the bus named its account may still have sent a call
    // that wants no reply: its calls are carried out, on places of their own.
    accountKnown(sender, Admission::CallerNotNamed);
}

void BusGate::admit(Call call)
{
    if (!admission_.take(call.account, call.bytes)) {
        refuse(call.message);
        return;
    }
    ++callsHeld_;
    backlogPeak_ = std::max(backlogPeak_, callsHeld_);
    Lane &lane = laneOf(call);
    (call.account == Admission::RootAccount ? lane.rootCalls : lane.otherCalls)
        .enqueue(std::move(call));
    runNext(lane);
}

BusGate::Lane &BusGate::laneOf(const Call &call)
{
    const auto own = ownLanes_.constFind(call.method);
    return own == ownLanes_.constEnd() ? mainLane_ : **own;
}

void BusGate::runNext(Lane &lane)
{
    if (lane.running)
        return;
    if (!lane.rootCalls.isEmpty())
        lane.running = lane.rootCalls.dequeue();
    else if (!lane.otherCalls.isEmpty())
        lane.running = lane.otherCalls.dequeue();
    else
        return;
    QObject &object = *lane.running->served->object;
    const ExportedMethods::Method *method = lane.running->method;
    const QVariantList arguments = lane.running->message.arguments();
    Lane *running = &lane;
    QMetaObject::invokeMethod(
        lane.runsOn ? lane.runsOn : &object,
        [this, &object, method, arguments, running] {
            const ExportedMethods::Outcome outcome =
                ExportedMethods::invoke(object, *method, arguments);
            QMetaObject::invokeMethod(
                this, [this, running, outcome] { finishCall(*running, outcome); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BusGate::finishCall(Lane &lane, const ExportedMethods::Outcome &outcome)
{
    const Call call = std::move(*lane.running);
    lane.running.reset();
    admission_.giveBack(call.account, call.bytes);
    --callsHeld_;
    answer(call.message, outcome);
    runNext(lane);
    if (callsHeld_ == 0 && backlogPeak_ >= BurstBacklog) {
        backlogPeak_ = 0;
        malloc_trim(0);
    }
    runLastCallWhenAllAnswered();
}

void BusGate::endAfterHeldCalls()
{
    stopped_ = true;
    endWhenAllAnswered_ = true;
    runLastCallWhenAllAnswered();
}

void BusGate::runLastCallWhenAllAnswered()
{
    if (callsHeld_ > 0)
        return;
    if (endWhenAllAnswered_ && !lastCall_) {
        endWhenAllAnswered_ = false;
        // Behind the last call's work on the main thread, if it had any.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { std::exit(0); }, Qt::QueuedConnection);
        return;
    }
    if (!lastCall_)
        return;
    const Call last = std::move(*lastCall_);
    lastCall_.reset();
    // Its work ends the service, so it gets no reply from here.
    QObject &object = *last.served->object;
    const ExportedMethods::Method *method = last.method;
    const QVariantList arguments = last.message.arguments();
    QMetaObject::invokeMethod(
        &object,
        [&object, method, arguments] { ExportedMethods::invoke(object, *method, arguments); },
        Qt::QueuedConnection);
}

// Both build a reply only for a call that asked for one: a flood of those that
// did not costs no reply at all.
void BusGate::refuse(const QDBusMessage &call)
{
    if (call.isReplyRequired())
        connection_.send(call.createErrorReply(LimitsExceeded, LimitsExceededText));
}

void BusGate::answer(const QDBusMessage &call, const ExportedMethods::Outcome &outcome)
{
    if (!call.isReplyRequired())
        return;
    connection_.send(outcome.errorName.isEmpty()
                         ? call.createReply(outcome.arguments)
                         : call.createErrorReply(outcome.errorName, outcome.errorMessage));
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
