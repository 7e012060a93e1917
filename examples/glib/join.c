// SPDX-License-Identifier: GPL-2.0-or-later
// A GLib or GTK greeter's Wi-Fi join through the network menu: `example-join-glib
// SSID`, with the password on standard input (empty for an open network), as a
// greeter has it from its own dialog and never on a command line. It prints
// "joined", or "not joined: " and why (exit status 0 or 1), or the sentence for the
// error it met (exit status 2), then tells the helper that the greeter is done.
// GREETER-AUTHORS.md quotes the parts between the //! markers.
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HELPER "org.greeter.nm"
#define HELPER_PATH "/org/greeter/nm"
#define MENU "org.greeter.NetworkMenu1"
#define MENU_PATH "/org/greeter/NetworkMenu1"
#define MENU_ERROR MENU ".Error."

enum { JOINED = 0, NOT_JOINED = 1, CALL_FAILED = 2 };

struct greeter
{
    const char *ssid;
    const char *password;
    GMainLoop *loop;
    GCancellable *cancellable;
    guint bus_timeout;
    GDBusConnection *bus;
    int status;
};

//! [errors]
/* What to tell the person at the login screen for each error a call can end with. */
static const char *describe(const GError *error)
{
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
        return "the network helper is not installed, or its activation failed";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
        return "this account may not call the network helper";
    /* GDBus's own timeout is an I/O error; the bus daemon's is NoReply. */
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return "no reply in time, or the network helper ended before replying";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED))
        return "the bus refused the call: too many calls wait for the helper";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return "the system bus cannot be reached";
    return "the call failed";
}
//! [errors]

//! [exit]
/* exitGreeterHelp never replies: without a callback the call goes out without
 * asking for one, and NO_AUTO_START does not start the helper only to stop it.
 * GDBus writes from a thread of its own: flush before the process ends. */
static void stop_helper(GDBusConnection *bus)
{
    g_dbus_connection_call(bus, HELPER, HELPER_PATH, HELPER, "exitGreeterHelp", NULL, NULL,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, NULL, NULL, NULL);
    g_dbus_connection_flush_sync(bus, NULL, NULL);
}
//! [exit]

//! [joined]
/* Why a join did not work, for the person at the login screen: the menu's error
 * names tell a wrong password from a network out of range from a timeout. */
static const char *why_not_joined(const char *name, const char *message)
{
    if (strcmp(name, MENU_ERROR "WrongPassword") == 0)
        return "wrong password";
    if (strcmp(name, MENU_ERROR "NetworkNotFound") == 0)
        return "the network is out of range";
    if (strcmp(name, MENU_ERROR "Timeout") == 0)
        return "the network did not answer in time";
    return message; /* nmcli's own words, never the password */
}

/* The join's outcome; either way the greeter is done with the helper here. */
static void joined(GObject *source, GAsyncResult *result, gpointer user_data)
{
    struct greeter *greeter = user_data;
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    gchar *name = error ? g_dbus_error_get_remote_error(error) : NULL;
    if (reply != NULL) {
        g_variant_unref(reply); /* the profile's UUID */
        puts("joined");
        greeter->status = JOINED;
    } else if (name != NULL && g_str_has_prefix(name, MENU_ERROR)) {
        g_dbus_error_strip_remote_error(error);
        printf("not joined: %s\n", why_not_joined(name, error->message));
        greeter->status = NOT_JOINED;
    } else {
        fprintf(stderr, "JoinWifi: %s (%s)\n", describe(error), error->message);
        greeter->status = CALL_FAILED;
    }
    g_free(name);
    g_clear_error(&error);
    stop_helper(greeter->bus);
    g_main_loop_quit(greeter->loop);
}
//! [joined]

//! [connect]
/* g_bus_get_sync() would wait for ever on a bus that accepts the connection and
 * never answers (a socket whose daemon hangs or has not started): get the bus
 * with a time limit. */
static gboolean bus_too_slow(gpointer user_data)
{
    struct greeter *greeter = user_data;
    fprintf(stderr, "the system bus cannot be reached (no answer within 5 s)\n");
    g_cancellable_cancel(greeter->cancellable);
    greeter->bus_timeout = 0;
    g_main_loop_quit(greeter->loop);
    return G_SOURCE_REMOVE;
}

static void got_bus(GObject *source, GAsyncResult *result, gpointer user_data)
{
    struct greeter *greeter = user_data;
    GError *error = NULL;
    (void)source;
    greeter->bus = g_bus_get_finish(result, &error);
    if (greeter->bus == NULL) {
        /* Also after bus_too_slow, with the cancellation: it has said so already. */
        if (greeter->bus_timeout != 0) {
            fprintf(stderr, "the system bus cannot be reached (%s)\n", error->message);
            g_main_loop_quit(greeter->loop);
        }
        g_error_free(error);
    } else {
        /* A join takes 5-25 s, and nmcli may wait 25 s for NetworkManager and 90 s
         * for the connection, hence 150 s; the reply comes back to the main loop. */
        g_dbus_connection_call(greeter->bus, HELPER, MENU_PATH, MENU, "JoinWifi",
                               g_variant_new("(ssb)", greeter->ssid, greeter->password, FALSE),
                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 150000, NULL, joined,
                               greeter);
    }
    if (greeter->bus_timeout != 0)
        g_source_remove(greeter->bus_timeout);
    greeter->bus_timeout = 0;
}

static void start(struct greeter *greeter)
{
    greeter->cancellable = g_cancellable_new();
    greeter->bus_timeout = g_timeout_add_seconds(5, bus_too_slow, greeter);
    g_bus_get(G_BUS_TYPE_SYSTEM, greeter->cancellable, got_bus, greeter);
}
//! [connect]

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: example-join-glib SSID (the password on standard input)\n");
        return CALL_FAILED;
    }
    char *password = NULL;
    size_t size = 0;
    if (getline(&password, &size, stdin) < 0) {
        free(password);
        password = strdup("");
    }
    password[strcspn(password, "\n")] = '\0';

    struct greeter greeter = {argv[1], password,   g_main_loop_new(NULL, FALSE), NULL, 0,
                              NULL,    CALL_FAILED};
    start(&greeter);
    g_main_loop_run(greeter.loop);
    g_clear_object(&greeter.bus);
    g_clear_object(&greeter.cancellable);
    g_main_loop_unref(greeter.loop);
    free(password);
    return greeter.status;
}
