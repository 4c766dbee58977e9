/*
 * Shows an overlay while something is dragged over the window, and adds a dropped torrent file
 * through the engine. A drop is checked for its type first; the outcome, at once or after the
 * engine's answer, recolours the status page through show_drop_result. That in turn schedules
 * on_drag_leave, which slides the overlay out, takes it off the window and restores its neutral
 * look for the next drag.
 */
#include "window/drop_handlers.h"

#include "download/engine_session.h"
#include "gobject_ptr.h"
#include "log.h"
#include "window/main_window.h"
#include "window/torrent_choice.h"

#include <string>

namespace plumo {

namespace {

// How long the result stays before the overlay is removed. The slide out begins 250 ms earlier: at
// 350 ms for an accepted file, at 750 ms for a rejected one.
constexpr unsigned kAcceptedDelayMs = 600;
constexpr unsigned kRejectedDelayMs = 1000;

AdwStatusPage* status_page(MainWindow& self) { return self.drop().drag_drop_status_page.get(); }

void replace_class(GtkWidget* widget, const char* old_class, const char* new_class) {
    gtk_widget_remove_css_class(widget, old_class);
    gtk_widget_add_css_class(widget, new_class);
}

// Changes only the look. The neutral class and icon come back in on_drag_leave, which is posted
// here with the delay that fits the result.
void show_drop_result(MainWindow& self, bool accepted) {
    GtkWidget* page = GTK_WIDGET(status_page(self));
    if (accepted) {
        replace_class(page, "drag_drop_status_page", "drag_drop_status_page_success");
    } else {
        replace_class(page, "drag_drop_status_page", "drag_drop_status_page_error");
        adw_status_page_set_icon_name(status_page(self), "media-playback-stop-symbolic");
    }
    unsigned delay = accepted ? kAcceptedDelayMs : kRejectedDelayMs;
    self.ref().post([delay](MainWindow& win) { on_drag_leave(win, delay); });
}

// The revealer has a parent only while it is on the overlay, so no separate flag is needed.
bool is_placed(MainWindow& self) {
    return gtk_widget_get_parent(GTK_WIDGET(self.drop().drag_drop_revealer.get())) != nullptr;
}

}  // namespace

// Removal after a drag is delayed, so a new drag can arrive while the revealer is still placed.
// Adding it a second time would give GTK a widget that already has a parent.
void on_drag_enter(MainWindow& self) {
    GtkWidget* revealer = GTK_WIDGET(self.drop().drag_drop_revealer.get());
    if (!is_placed(self)) gtk_overlay_add_overlay(self.root_window_overlay(), revealer);
    gtk_revealer_set_reveal_child(self.drop().drag_drop_revealer.get(), TRUE);
}

void on_drag_leave(MainWindow& self, unsigned delay_ms) {
    // The comparison keeps the unsigned subtraction from wrapping round: a delay of 100 gives 0,
    // not a huge wait.
    unsigned hide_after = delay_ms >= 250 ? delay_ms - 250 : 0;
    self.ref().post_after(hide_after, [](MainWindow& win) {
        gtk_revealer_set_reveal_child(win.drop().drag_drop_revealer.get(), FALSE);
    });
    // By now an earlier call's timer may have taken the revealer off, hence the check. Both result
    // classes are removed, whichever was set; removing an absent one does nothing.
    self.ref().post_after(delay_ms, [](MainWindow& win) {
        if (is_placed(win)) {
            gtk_overlay_remove_overlay(win.root_window_overlay(),
                                       GTK_WIDGET(win.drop().drag_drop_revealer.get()));
        }
        GtkWidget* page = GTK_WIDGET(status_page(win));
        gtk_widget_remove_css_class(page, "drag_drop_status_page_error");
        gtk_widget_remove_css_class(page, "drag_drop_status_page_success");
        gtk_widget_add_css_class(page, "drag_drop_status_page");
        adw_status_page_set_icon_name(status_page(win), "document-send-symbolic");
    });
}

// True means that the value is a local torrent file, not that the engine has added it; that answer
// comes later and is shown on the overlay.
bool on_file_drop(MainWindow& self, const GValue* value) {
    if (!value || !G_VALUE_HOLDS(value, G_TYPE_FILE)) {
        show_drop_result(self, false);
        return false;
    }
    GFile* file = G_FILE(g_value_get_object(value));
    // A file without a local path yields null here and is rejected below.
    GCharPtr path(file ? g_file_get_path(file) : nullptr);
    std::string content_type;
    if (path) {
        // If the query fails or knows no type, the content type stays empty and the same test
        // rejects the file.
        GObjectPtr<GFileInfo> info = GObjectPtr<GFileInfo>::adopt(g_file_query_info(
            file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        if (info && g_file_info_get_content_type(info.get())) {
            content_type = g_file_info_get_content_type(info.get());
        }
    }
    if (!path || content_type != "application/x-bittorrent") {
        show_drop_result(self, false);
        return false;
    }

    std::string torrent_path = path.get();
    Json options = Json::object();
    // The directory is passed only when the custom one is switched on; otherwise the options stay
    // empty.
    if (self.appconf().text("torrent_download_directory_custom_enabled") == "1") {
        options["dir"] = self.appconf().text("torrent_download_directory");
    }
    // The engine call runs on the engine session's worker; the overlay shows its outcome when
    // it is in.
    if (!self.engine().api) {
        show_drop_result(self, false);
        return true;
    }
    // The path is captured by copy because the answer can come after this function has returned.
    // An empty refusal means the file was added.
    add_torrent_file_with_choice(self, torrent_path, options, [torrent_path](MainWindow& self, const std::string& refusal) {
        if (refusal.empty()) {
            log_line("Torrent file dragged: " + torrent_path);
        } else {
            log_line("Couldn't add the torrent file: " + refusal);
        }
        show_drop_result(self, refusal.empty());
    });
    return true;
}

}  // namespace plumo
