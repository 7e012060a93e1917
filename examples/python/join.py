#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# A Python greeter's Wi-Fi join through the network menu, with Gio from python3-gi:
# `join.py SSID`, with the password on standard input (empty for an open network),
# as a greeter has it from its own dialog and never on a command line. It prints
# "joined", or "not joined: " and why (exit status 0 or 1), or the sentence for the
# error it met (exit status 2), then tells the helper that the greeter is done.
# GREETER-AUTHORS.md quotes the parts between the #! markers.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HELPER = "org.greeter.nm"
HELPER_PATH = "/org/greeter/nm"
MENU = "org.greeter.NetworkMenu1"
MENU_PATH = "/org/greeter/NetworkMenu1"
JOINED, NOT_JOINED, CALL_FAILED = 0, 1, 2


#! [errors]
def describe(error):
    """What to tell the person at the login screen for each error a call can end with."""
    dbus, io = Gio.DBusError, Gio.IOErrorEnum
    if error.matches(Gio.dbus_error_quark(), dbus.SERVICE_UNKNOWN):
        return "the network helper is not installed, or its activation failed"
    if error.matches(Gio.dbus_error_quark(), dbus.ACCESS_DENIED):
        return "this account may not call the network helper"
    # GDBus's own timeout is an I/O error; the bus daemon's is NoReply.
    if error.matches(Gio.dbus_error_quark(), dbus.NO_REPLY) or error.matches(
        Gio.io_error_quark(), io.TIMED_OUT
    ):
        return "no reply in time, or the network helper ended before replying"
    if error.matches(Gio.dbus_error_quark(), dbus.LIMITS_EXCEEDED):
        return "the bus refused the call: too many calls wait for the helper"
    if error.matches(Gio.io_error_quark(), io.CLOSED):
        return "the system bus cannot be reached"
    return "the call failed"
#! [errors]


#! [exit]
def stop_helper(bus):
    """exitGreeterHelp never replies: send it without asking for a reply, and
    without starting the helper only to stop it. GDBus writes from a thread of its
    own: flush before the process ends."""
    stop = Gio.DBusMessage.new_method_call(HELPER, HELPER_PATH, HELPER, "exitGreeterHelp")
    stop.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED | Gio.DBusMessageFlags.NO_AUTO_START)
    bus.send_message(stop, Gio.DBusSendMessageFlags.NONE)
    bus.flush_sync(None)
#! [exit]


class Greeter:
    def __init__(self, ssid, password):
        self.ssid = ssid
        self.password = password
        self.loop = GLib.MainLoop()
        self.cancellable = Gio.Cancellable()
        self.bus_timeout = 0
        self.status = CALL_FAILED

    #! [joined]
    @staticmethod
    def why_not_joined(name, message):
        """Why a join did not work, for the person at the login screen: the menu's
        error names tell a wrong password from a network out of range from a timeout."""
        reasons = {
            "WrongPassword": "wrong password",
            "NetworkNotFound": "the network is out of range",
            "Timeout": "the network did not answer in time",
        }
        return reasons.get(name[len(MENU + ".Error."):], message)  # else nmcli's words

    def joined(self, bus, result):
        """The join's outcome; either way the greeter is done with the helper here."""
        try:
            bus.call_finish(result)  # the profile's UUID
        except GLib.Error as error:
            name = Gio.DBusError.get_remote_error(error) or ""
            if name.startswith(MENU + ".Error."):
                message = error.message.split(": ", 1)[-1]  # after "GDBus.Error:NAME"
                print(f"not joined: {self.why_not_joined(name, message)}")
                self.status = NOT_JOINED
            else:
                print(f"JoinWifi: {describe(error)} ({error.message})", file=sys.stderr)
                self.status = CALL_FAILED
        else:
            print("joined")
            self.status = JOINED
        stop_helper(bus)
        self.loop.quit()
    #! [joined]

    #! [connect]
    # Gio.bus_get_sync() would wait for ever on a bus that accepts the connection
    # and never answers (a socket whose daemon hangs or has not started): get the
    # bus with a time limit.
    def bus_too_slow(self):
        print("the system bus cannot be reached (no answer within 5 s)", file=sys.stderr)
        self.bus_timeout = 0
        self.cancellable.cancel()
        self.loop.quit()
        return GLib.SOURCE_REMOVE

    def got_bus(self, source, result):
        if self.bus_timeout == 0:
            return  # bus_too_slow has said so already
        GLib.source_remove(self.bus_timeout)
        self.bus_timeout = 0
        try:
            bus = Gio.bus_get_finish(result)
        except GLib.Error as error:
            print(f"the system bus cannot be reached ({error.message})", file=sys.stderr)
            self.loop.quit()
            return
        # A join takes 5-25 s, and nmcli may wait 25 s for NetworkManager and 90 s
        # for the connection, hence 150 s; the reply comes back to the main loop.
        bus.call(HELPER, MENU_PATH, MENU, "JoinWifi",
                 GLib.Variant("(ssb)", (self.ssid, self.password, False)), GLib.VariantType("(s)"),
                 Gio.DBusCallFlags.NONE, 150000, None, self.joined)

    def start(self):
        self.bus_timeout = GLib.timeout_add_seconds(5, self.bus_too_slow)
        Gio.bus_get(Gio.BusType.SYSTEM, self.cancellable, self.got_bus)
    #! [connect]


def main():
    if len(sys.argv) != 2:
        print("usage: join.py SSID (the password on standard input)", file=sys.stderr)
        return CALL_FAILED
    greeter = Greeter(sys.argv[1], sys.stdin.readline().rstrip("\n"))
    greeter.start()
    greeter.loop.run()
    return greeter.status


if __name__ == "__main__":
    sys.exit(main())
