/*
 * Prepares the main window at start: it settles which engine the program talks to, then builds the
 * window's outer layers, the drop page and its styles, and resets the completion state. The engine
 * comes first because a failed remote connection ends the start with -1 and an alert, before any
 * of the layout exists. On success it returns 0, and the window holds the overlays, the split view
 * and the drop widgets that later code fills.
 */
#include "window/initiate.h"

#include "http_transport.h"
#include "log.h"
#include "option_request.h"
#include "stringstorage.h"
#include "window/drop_handlers.h"
#include "window/main_window.h"
#include "window/toasts.h"
#ifdef G_OS_WIN32
#include "window/windows_steps.h"
#endif

#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

// The colours mix theme variables at 90% with transparency, so the drop page follows the accent
// colour and lets the window show through a little.
constexpr const char* kDropStyleSheet =
    ".drag_drop_status_page { background-color: color-mix(in srgb, var(--accent-bg-color) 90%, "
    "transparent); }\n"
    ".drag_drop_status_page_success { background-color: color-mix(in srgb, var(--success-color) "
    "90%, transparent); }\n"
    ".drag_drop_status_page_error { background-color: color-mix(in srgb, var(--error-color) 90%, "
    "transparent); }\n";

// How long the start may wait for a remote engine before giving up on it.
constexpr HttpTimeouts kRemoteProbeTimeouts{std::chrono::milliseconds(4000),
                                            std::chrono::milliseconds(8000)};

void show_remote_failure_alert(MainWindow& self) {
    // on_dialog_dismiss is the alert's response: it closes the alert and destroys the window.
    self.present_ending_alert(nullptr, gettext("Couldn't connect to remote aria2c instance. "
                                               "Disabling remote mode. Please restart Plumo."));
}

void show_snap_notice(MainWindow& self) {
    std::string body = gettext(
        "You are using Plumo as a Snap package. To be able to use the shutdown on completion "
        "option you must first give Plumo the related permission. To do this, open a terminal "
        "window and execute this command and then restart Plumo:");
    // Appended outside gettext, so that no translation can alter the command.
    body += "\n\n$ sudo snap connect plumo:shutdown";
    AdwDialog* alert = adw_alert_dialog_new(nullptr, body.c_str());
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "ok", gettext("OK"));
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(alert), "ok",
                                             ADW_RESPONSE_SUGGESTED);
    // Closing the notice by Escape counts as the same "ok", its only response.
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "ok");
    adw_dialog_present(alert, GTK_WIDGET(self.window()));
}

}  // namespace

// Blocks the start until the engine answers or the time-outs end. The request only lists active
// downloads, so it changes nothing on the engine.
bool probe_remote_engine(const std::string& endpoint, const std::string& secret) {
    HttpTransport transport;
    HttpResponse response =
        transport.post_json(endpoint, option_request_body("aria2.tellActive", secret, std::nullopt),
                            kRemoteProbeTimeouts);
    if (!response.transport_ok) {
        log_line("Remote aria2c not reachable: " + response.transport_error);
        return false;
    }
    log_line(std::to_string(response.status));
    // An answer alone is not enough: any other status, such as a refusal, counts as not connected.
    // The transport check above separates that case from no answer at all.
    return response.status == 200;
}

void apply_development_style(GtkWindow* window, const std::string& version) {
    // Matches "dev" anywhere in the version, so 1.2-dev gets the development look of libadwaita
    // and 1.2 does not.
    if (version.find("dev") != std::string::npos) {
        gtk_widget_add_css_class(GTK_WIDGET(window), "devel");
    }
}

// Returns 0 when the window is ready, or -1 when the remote engine could not be used. On -1 an
// ending alert is already up, and the title, size and layout have not been set.
int initiate(MainWindow& self, AdwApplication* application, const std::string& version,
             bool first_run, bool is_snap) {
    self.downloads().set_filter(DownloadFilter::all);

    if (self.appconf().text("remote") == "1") {
        std::string host = self.appconf().text("remote_protocol") + self.appconf().text("remote_ip");
        self.engine().aria2cLocation = host + ":" + self.appconf().text("remote_port");
        std::string secret = self.appconf().text("remote_secret");
        // An empty host or port skips the probe and is treated like a failed connection. The
        // secret and the client are stored only after the probe succeeds.
        if (!self.appconf().text("remote_ip").empty() && !self.appconf().text("remote_port").empty() &&
            probe_remote_engine(self.engine().aria2cLocation + "/jsonrpc", secret)) {
            self.engine().remote_successful = true;
            self.engine().secret = secret;
            self.engine().api = Aria2Client::create(host, self.appconf().text("remote_port"), secret);
        }
        // Must come before the general failure below, which would switch remote mode off and save
        // that, although the settings themselves may be right.
        if (!self.engine().remote_successful && self.appconf().secret_state("remote_secret") == SecretState::unread) {
            // The engine may only have missed its secret: remote mode stays on for a start
            // with the keyring open.
            log_line("Remote aria2c refused a start without the RPC secret from the secret store");
            self.present_ending_alert(nullptr, gettext("Couldn't connect to remote aria2c instance. Its RPC "
                                                       "secret could not be read from the keyring. Please "
                                                       "unlock the keyring and restart Plumo."));
            return -1;
        }
        if (!self.engine().remote_successful) {
            // Saved before the alert, so that the next start uses the local engine even if the
            // program is ended while the alert is open.
            self.appconf().set("remote", "0");
            self.save_appconf();
            show_remote_failure_alert(self);
            return -1;
        }
    } else {
        // The address the engine's own listener was confirmed on (a name such as localhost
        // could lead to another address, and to whoever listens there).
        self.engine().aria2cLocation = "http://127.0.0.1:6801";
        self.engine().api = Aria2Client::create("http://127.0.0.1", "6801", self.engine().secret);
        // Ties the client to the subprocess Plumo started, so the engine's secret and subprocess
        // must already be in place when this function runs.
        self.engine().api->set_listener_check(own_engine_check(self.engine().aria2c_subprocess));
    }

    GtkWindow* window = self.window();
    gtk_window_set_title(window, "Plumo");
    Json size = self.appconf().get("window_size");
    int width = 800, height = 630;
    // The tests run left to right, so the two elements are read only once the value is known to be
    // a list of exactly two. Anything else keeps 800 x 630; a fraction such as 900.7 is cut to
    // 900.
    if (size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number()) {
        width = size[0].get<int>();
        height = size[1].get<int>();
    }
    gtk_window_set_default_size(window, width, height);
    gtk_widget_set_size_request(GTK_WIDGET(window), 400, 360);
    self.total_download_speed() = "";
    self.terminating() = false;

    // Applies to every window on the display's settings object, so the icon names used here come
    // from one theme whatever the desktop has chosen.
    g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "Adwaita", nullptr);

    apply_development_style(window, version);

    self.drop().drop_target = gtk_drop_target_new(G_TYPE_FILE, GDK_ACTION_COPY);
    // The window takes ownership of the controller; the pointer kept in drop() is a borrowed one
    // and is valid only while the window holds it.
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(self.drop().drop_target));
    if (self.appconf().text("torrent_enabled") == "1") self.set_drop_target(true);

    self.root_window_overlay() = GTK_OVERLAY(gtk_overlay_new());
    self.overlay_split_view() = ADW_OVERLAY_SPLIT_VIEW(adw_overlay_split_view_new());
    // The nesting from outside in is toast overlay, root overlay, split view. Toasts therefore lie
    // above whatever is later placed in the root overlay.
    gtk_overlay_set_child(self.root_window_overlay(), GTK_WIDGET(self.overlay_split_view()));
    // Messages that need no decision come as toasts over everything else.
    GtkWidget* toast_overlay = wrap_in_toast_overlay(window, GTK_WIDGET(self.root_window_overlay()));
#ifdef G_OS_WIN32
    gtk_window_set_child(window, toast_overlay);
#else
    // An AdwApplicationWindow takes its content through its own setter and does not support
    // gtk_window_set_child, which the plain window of the other branch uses.
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toast_overlay);
    // Below the narrow-window width the sidebar slides over the content instead of standing
    // beside it. A window with a breakpoint goes down to its own size request (400 x 360)
    // whatever its docked sidebar and content would need side by side.
    AdwBreakpoint* narrow = adw_breakpoint_new(adw_breakpoint_condition_parse("max-width: 599px"));
    GValue collapsed = G_VALUE_INIT;
    g_value_init(&collapsed, G_TYPE_BOOLEAN);
    g_value_set_boolean(&collapsed, TRUE);
    adw_breakpoint_add_setter(narrow, G_OBJECT(self.overlay_split_view()), "collapsed", &collapsed);
    // The setter has its own copy of the value, so this one can be released. When the breakpoint
    // no longer applies, "collapsed" returns to what it was.
    g_value_unset(&collapsed);
    adw_application_window_add_breakpoint(ADW_APPLICATION_WINDOW(window), narrow);  // takes it
#endif

    self.drop().drag_drop_status_page =
        GObjectPtr<AdwStatusPage>::take_floating(ADW_STATUS_PAGE(adw_status_page_new()));
    adw_status_page_set_icon_name(self.drop().drag_drop_status_page.get(), "document-send-symbolic");
    adw_status_page_set_title(self.drop().drag_drop_status_page.get(), gettext("Torrent"));
    gtk_widget_add_css_class(GTK_WIDGET(self.drop().drag_drop_status_page.get()), "drag_drop_status_page");

    self.drop().drag_drop_revealer =
        GObjectPtr<GtkRevealer>::take_floating(GTK_REVEALER(gtk_revealer_new()));
    gtk_revealer_set_transition_type(self.drop().drag_drop_revealer.get(),
                                     GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_child(self.drop().drag_drop_revealer.get(),
                           GTK_WIDGET(self.drop().drag_drop_status_page.get()));

    self.style_provider() = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_string(self.style_provider().get(), kDropStyleSheet);
    // Registered for the whole display, so the drop classes work on any widget of the program.
    // Application priority lets these rules win over the theme's.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                               GTK_STYLE_PROVIDER(self.style_provider().get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // Both completion actions start switched off with no dialog raised, so a choice from an
    // earlier run does not shut down or exit this one.
    self.completion().shutdown_mode = false;
    self.completion().shutdown_dialog_raised = false;
    self.completion().exit_mode = false;
    self.completion().exit_dialog_raised = false;
    self.completion().shutdown_id = "";

    // At most one of the first start's dialogs: the update question exists only on Windows,
    // with the updater.
    bool update_question_shown = false;
#ifdef G_OS_WIN32
    if (first_run) update_question_shown = show_update_question(self);
#endif
    // The notice appears on the first start only, as a Snap, and gives way to the update question.
    if (!update_question_shown && is_snap && first_run) show_snap_notice(self);
    (void)application;
    return 0;
}

}  // namespace plumo
