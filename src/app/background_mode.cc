/*
 * Hides the main window and leaves the user a way to return to it. enter_background_mode starts
 * the tray program, asks the session bus for a tray host, and from both results chooses between a
 * plain notice and the notification that send_way_back builds. Flags in self.tray() tie the calls
 * together: way_back_notification_out is set on sending, cleared by on_window_visible, and keeps
 * offer_way_back from sending twice.
 */
#include "app/background_mode.h"

#include "app/my_app.h"
#include "app/tray_link.h"
#include "gobject_ptr.h"
#include "log.h"
#include "stringstorage.h"
#include "window/main_window.h"

namespace plumo {

using stringstorage::gettext;

namespace {

// One notification that each new one replaces, so the desktop never shows two.
constexpr const char* kWayBackId = "background-mode";
// The bus is local; an answer that takes longer means nobody useful is there.
constexpr int kBusQueryTimeoutMs = 500;

// Once the window is visible again the way back has served; it leaves the desktop.
void on_window_visible(GObject* window, GParamSpec*, gpointer data) {
    // The signal also fires when the window is hidden; the handler then stays connected and waits
    // for the next change.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return;
    auto* self = static_cast<MainWindow*>(data);
    // Matches on function and data, so both must equal the pair that send_way_back connected.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&on_window_visible), data);
    if (!self->tray().way_back_notification_out) return;
    self->tray().way_back_notification_out = false;
    g_application_withdraw_notification(self->app().gapplication(), kWayBackId);
}

void send_way_back(MainWindow& self, bool explain) {
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(gettext("Background Mode")));
    g_notification_set_body(notification.get(),
                             explain ? gettext("Continuing the downloads in the background. Plumo keeps running: "
                                               "choose “Show” here, or start Plumo again, to bring its window back.")
                                     : gettext("Continuing the downloads in the background."));
    g_notification_add_button(notification.get(), gettext("Show"), "app.show-window");
    g_notification_add_button(notification.get(), gettext("Quit"), "app.quit");
    g_notification_set_default_action(notification.get(), "app.show-window");
    g_application_send_notification(self.app().gapplication(), kWayBackId, notification.get());
    // A repeated send finds the handler still connected; a second connection would be redundant.
    if (!self.tray().way_back_notification_out && self.window()) {
        g_signal_connect(self.window(), "notify::visible", G_CALLBACK(on_window_visible), &self);
    }
    self.tray().way_back_notification_out = true;
    // The user has been told now, so a later enter_background_mode with a working tray skips its
    // own notice.
    self.tray().tray_notification = true;
}

bool window_hidden(MainWindow& self) {
    return self.window() && !gtk_widget_get_visible(GTK_WIDGET(self.window()));
}

}  // namespace

// Asks the bus daemon who owns the name. No bus, an error or a late answer all count as no host,
// which sends enter_background_mode to the notification. The call blocks its thread until the
// answer or the timeout.
bool tray_host_present() {
    GErrorSlot error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kBusQueryTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void enter_background_mode(MainWindow& self, BackgroundEntry entry) {
    if (self.window()) gtk_widget_set_visible(GTK_WIDGET(self.window()), FALSE);
    start_tray_process(self);
    // The process is checked first, so without one the blocking bus query is skipped.
    const bool tray_serves = self.tray().tray_process && tray_host_present();
    if (!tray_serves) {
        // Without a tray icon the notification is the only way back: it goes out every time,
        // and the first close of the window in this run also says how to come back.
        const bool explain = entry == BackgroundEntry::window_closed && !self.tray().way_back_explained;
        if (explain) self.tray().way_back_explained = true;
        self.tray().suppress_startup_notification = false;
        send_way_back(self, explain);
        log_line("Background mode");
        return;
    }
    // Serves once: this entry stays silent, and the next one may notify.
    if (self.tray().suppress_startup_notification) {
        self.tray().suppress_startup_notification = false;
        return;
    }
    if (!self.tray().tray_notification) {
        self.app().send_notification("", gettext("Background Mode"),
                                   gettext("Continuing the downloads in the background."));
        self.tray().tray_notification = true;
    }
    log_line("Background mode");
}

void offer_way_back(MainWindow& self) {
    // A notification still out is left alone, since a new one under the same id would replace the
    // longer explanation with the short text.
    if (self.terminating() || self.tray().way_back_notification_out || !window_hidden(self)) return;
    log_line("The tray icon can't be shown; the notification offers the way back.");
    send_way_back(self, false);
}

}  // namespace plumo
