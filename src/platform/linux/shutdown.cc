// Powering off through logind, which decides: its boolean argument lets it ask the user for
// authorisation. The call is answered on the main loop, so the window stays alive while
// logind (or the user) decides.
#include "platform/shutdown.h"

#include "gobject_ptr.h"

#include <gio/gio.h>

#include <memory>

namespace plumo {

namespace {

void on_power_off_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PowerOffAnswer> answered(static_cast<PowerOffAnswer*>(data));
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply) g_variant_unref(reply);
    if (error) {
        // logind's own words, without the D-Bus error name in front.
        g_dbus_error_strip_remote_error(*error.out());
        (*answered)(error.message());
        return;
    }
    (*answered)("");
}

}  // namespace

void request_power_off(PowerOffAnswer answered) {
    GErrorSlot error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    if (!bus) {
        answered(error.message());
        return;
    }
    // The shared system bus connection must not end the program when it closes.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // The call holds its connection until it is answered.
    g_dbus_connection_call(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "PowerOff", g_variant_new("(b)", TRUE), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_power_off_answered,
                           new PowerOffAnswer(std::move(answered)));
}

}  // namespace plumo
