// SPDX-License-Identifier: GPL-2.0-or-later
#include "buslibrary.h"

#include "admission.h"

#include <atomic>
#include <cstring>
#include <dbus/dbus.h>
#include <dlfcn.h>

namespace {

// The longest message the system bus delivers (its max_message_size).
const long LongestBusMessage = 32 * 1024 * 1024;

// The bus library stops reading while the messages it has read and not yet let go
// add up to this, and keeps back what it has already read behind them. Once they
// are let go it reads on, but wakes no one for what it kept back: a call read with
// the end of a long message waited for the next message to arrive, or a timeout.
// So the limit is more than the service reaches by itself, the calls it holds
// (Admission) and the longest message while it is handled: only a backstop.
const long ReadAheadBytes = 64 * 1024 * 1024;
static_assert(ReadAheadBytes > Admission::MostBytesHeld + LongestBusMessage);

// The same for passed descriptors, which no call the service takes carries: the
// screen lets go of them on receipt, so the service holds at most these and the
// one message's worth (16 on the system bus) that a read may bring on top.
const long DescriptorsReadAhead = 64;

// More values inside its arguments than any call the service answers carries
// (Properties.Set's variant included). QtDBus makes a Qt value of each element of
// an array of strings: for one-character strings some seven times their bytes on
// the wire, hundreds of MiB for one message the bus delivers.
const qint64 ValuesTaken = 4096;

const char BusDriver[] = "org.freedesktop.DBus";
const char LimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";
const char DescriptorsText[] = "The service takes no file descriptors";
const char ManyValuesText[] = "The message carries more values than any call the service takes";

std::atomic<bool> screening{false};
std::atomic<void (*)()> busLost{nullptr};

// What is left of `budget` after counting the values from `iterator` on and
// inside them, or less than 0 as soon as it is spent: each step takes constant
// time, so a message costs at most `budget` steps however long it is.
qint64 valuesLeft(DBusMessageIter *iterator, qint64 budget)
{
    for (int type;
         budget >= 0 && (type = dbus_message_iter_get_arg_type(iterator)) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(iterator)) {
        --budget;
        if (type == DBUS_TYPE_ARRAY &&
            dbus_type_is_fixed(dbus_message_iter_get_element_type(iterator))) {
            // Counted without walking them.
            budget -= dbus_message_iter_get_element_count(iterator);
        } else if (dbus_type_is_container(type)) {
            DBusMessageIter inside;
            dbus_message_iter_recurse(iterator, &inside);
            budget = valuesLeft(&inside, budget);
        }
    }
    return budget;
}

bool carriesManyValues(DBusMessage *message)
{
    DBusMessageIter iterator;
    return dbus_message_iter_init(message, &iterator) && valuesLeft(&iterator, ValuesTaken) < 0;
}

void send(DBusConnection *connection, DBusMessage *reply)
{
    if (!reply)
        return;
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
}

DBusHandlerResult refuse(DBusConnection *connection, DBusMessage *call, const char *text)
{
    if (!dbus_message_get_no_reply(call))
        send(connection, dbus_message_new_error(call, LimitsExceeded, text));
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult screen(DBusConnection *connection, DBusMessage *message, void *)
{
    if (!screening)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Only libdbus makes these: while the service serves, the bus is lost.
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
        if (void (*lost)() = busLost.load())
            lost();
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_SIGNAL: {
        // The service listens to the bus daemon only.
        const char *sender = dbus_message_get_sender(message);
        const bool unicastFromAPeer = dbus_message_get_destination(message) &&
                                      (!sender || std::strcmp(sender, BusDriver) != 0);
        return unicastFromAPeer ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
        // A message lets go of its descriptors when it is freed, which the bus
        // library does as soon as this returns.
        if (dbus_message_contains_unix_fds(message))
            return refuse(connection, message, DescriptorsText);
        if (carriesManyValues(message))
            return refuse(connection, message, ManyValuesText);
        // What the bus library itself answered for any path and any arguments,
        // without a Qt value made or a thread woken. Only a call that names the
        // interface: dbus_message_is_method_call() would take one that names none,
        // which the bus library left to QtDBus.
        if (dbus_message_has_interface(message, DBUS_INTERFACE_PEER) &&
            dbus_message_has_member(message, "Ping")) {
            if (!dbus_message_get_no_reply(message))
                send(connection, dbus_message_new_method_return(message));
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    default:
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
}

// Marks a connection that has the screen.
dbus_int32_t screenSlot = -1;

} // namespace

// QtDBus adds its filter, which turns every argument into Qt values, as it opens
// the connection, before the service can reach the connection; the bus library
// runs filters in the order they were added. So the service's own definition of
// this function is what QtDBus's call reaches: it puts the screen in front of the
// first filter added to each connection.
extern "C" dbus_bool_t dbus_connection_add_filter(DBusConnection *connection,
                                                  DBusHandleMessageFunction function,
                                                  void *userData, DBusFreeFunction freeUserData)
{
    using AddFilter =
        dbus_bool_t (*)(DBusConnection *, DBusHandleMessageFunction, void *, DBusFreeFunction);
    static const auto libraryAddFilter =
        reinterpret_cast<AddFilter>(dlsym(RTLD_NEXT, "dbus_connection_add_filter"));
    static const bool slotAllocated = dbus_connection_allocate_data_slot(&screenSlot);
    if (!libraryAddFilter || !slotAllocated)
        return FALSE;
    if (!dbus_connection_get_data(connection, screenSlot)) {
        if (!libraryAddFilter(connection, screen, nullptr, nullptr) ||
            !dbus_connection_set_data(connection, screenSlot, connection, nullptr))
            return FALSE;
    }
    return libraryAddFilter(connection, function, userData, freeUserData);
}

void limitBusLibrary(const QDBusConnection &connection)
{
    auto *library = static_cast<DBusConnection *>(connection.internalPointer());
    if (!library)
        return;
    // Peer calls come to the screen and the gate like every other, instead of
    // being answered by the library, which answers also those that asked for no
    // reply.
    dbus_connection_set_route_peer_messages(library, TRUE);
    dbus_connection_set_max_received_size(library, ReadAheadBytes);
    dbus_connection_set_max_received_unix_fds(library, DescriptorsReadAhead);
}

void screenMessages()
{
    screening = true;
}

void stopScreening()
{
    screening = false;
}

void whenBusLost(void (*lost)())
{
    busLost = lost;
}
