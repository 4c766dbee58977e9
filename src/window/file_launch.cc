/*
 * Hands a downloaded file to the desktop through GtkFileLauncher, or to an application the user
 * picks. Opening first asks whether an application is set for the file's kind; if none is, or if
 * the launch fails, an alert offers the chooser, and a failed launch from the chooser leads back
 * to the same alert, so the user can go on trying until they close it. The public functions do
 * nothing without a window. The launcher's answers and the dialogs' responses arrive later through
 * the window's ref, with the path copied into the callbacks that need it.
 */
#include "window/file_launch.h"

#include "gobject_ptr.h"
#include "log.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "window/main_window.h"

#include <adwaita.h>

#include <utility>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr const char* kOpenWithResponse = "open-with";

// A launch the user cancelled is not a failure, so the launcher callbacks show nothing for it. A
// null error counts as not dismissed.
bool dismissed(const GError* error) {
    return error && ((error->domain == GTK_DIALOG_ERROR && error->code == GTK_DIALOG_ERROR_DISMISSED) ||
                     g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
}


// "Couldn't open the file", why, and "Open With…".
void alert_cannot_open(MainWindow& win, const std::string& path, const std::string& why) {
    if (!win.window()) return;
    log_line("Couldn't open the downloaded file: " + why);
    AdwDialog* alert = adw_alert_dialog_new(gettext("Couldn't open the file"), nullptr);
    adw_alert_dialog_set_body(ADW_ALERT_DIALOG(alert), why.c_str());
    adw_alert_dialog_add_responses(ADW_ALERT_DIALOG(alert), "close", gettext("Close"), kOpenWithResponse,
                                   gettext("Open With…"), nullptr);
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(alert), kOpenWithResponse, ADW_RESPONSE_SUGGESTED);
    adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(alert), kOpenWithResponse);
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "close");
    // The path is captured by value, because the response comes after this function has returned
    // and the caller's string may be gone. A response other than kOpenWithResponse needs no
    // further step here.
    win.ref().connect(alert, "response", [path](MainWindow& win, AdwAlertDialog*, const char* response) {
        if (g_strcmp0(response, kOpenWithResponse) == 0) open_downloaded_file_with(win, path);
    });
    adw_dialog_present(alert, GTK_WIDGET(win.window()));
}

// The reason no application opens `path`, or "" when one is set for its kind of file.
std::string no_application_reason(const std::string& path) {
    gboolean uncertain = FALSE;
    // Only the name is examined: no data is passed, so the file is not read. A file named a.pdf is
    // taken for a PDF whatever it holds.
    GCharPtr type(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
    // Without a type there is nothing to look up, so the launch goes ahead and reports its own
    // error if it fails.
    if (!type) return "";
    auto app = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type(type.get(), FALSE));
    if (app) return "";
    GCharPtr description(g_content_type_get_description(type.get()));
    return with_placeholder(gettext("No application is set to open files of this kind ({kind})."), "{kind}",
                    description ? description.get() : type.get());
}

GObjectPtr<GtkFileLauncher> launcher_for(const std::string& path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    return GObjectPtr<GtkFileLauncher>::adopt(gtk_file_launcher_new(file.get()));
}

}  // namespace

void open_downloaded_file(MainWindow& win, const std::string& path) {
    if (!win.window()) return;
    // Asked before the launch, so that the alert can name the kind of file and no request goes to
    // the desktop in vain.
    if (const std::string reason = no_application_reason(path); !reason.empty()) {
        alert_cannot_open(win, path, reason);
        return;
    }
    auto launcher = launcher_for(path);
    win.ref().call_async(
        [&](GAsyncReadyCallback answered, gpointer data) {
            // The running launch keeps its own reference to the launcher, so the local one may go
            // when this function returns.
            gtk_file_launcher_launch(launcher.get(), win.window(), nullptr, answered, data);
        },
        [path](MainWindow& win, GObject* source, GAsyncResult* result) {
            GErrorSlot error;
            if (gtk_file_launcher_launch_finish(GTK_FILE_LAUNCHER(source), result, error.out())) return;
            if (!dismissed(error.get())) alert_cannot_open(win, path, error.message());
        });
}

void open_downloaded_file_with(MainWindow& win, const std::string& path) {
    if (!win.window()) return;
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    // The desktop's portal asks itself; without one, the toolkit's own chooser.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* chooser = gtk_app_chooser_dialog_new(win.window(), GTK_DIALOG_MODAL, file.get());
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(chooser), gettext("Open With…"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    win.ref().connect(chooser, "response", [path](MainWindow& win, GtkDialog* dialog, int response) {
        GObjectPtr<GAppInfo> app;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (response == GTK_RESPONSE_OK) {
            // Taken before the dialog is destroyed below; this reference keeps the chosen
            // application usable afterwards.
            app = GObjectPtr<GAppInfo>::adopt(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
        }
        gtk_window_destroy(GTK_WINDOW(dialog));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (!app) return;
        auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
        // A list of one element on the stack: the data, then no next and no previous.
        // g_app_info_launch only borrows it, so there is nothing to free.
        GList files = {file.get(), nullptr, nullptr};
        GErrorSlot error;
        if (!g_app_info_launch(app.get(), &files, nullptr, error.out())) {
            alert_cannot_open(win, path, error.message());
        }
    });
    gtk_window_present(GTK_WINDOW(chooser));
}

void show_in_folder(MainWindow& win, const std::string& path) {
    if (!win.window()) return;
    auto launcher = launcher_for(path);
    win.ref().call_async(
        [&](GAsyncReadyCallback answered, gpointer data) {
            gtk_file_launcher_open_containing_folder(launcher.get(), win.window(), nullptr, answered, data);
        },
        [](MainWindow& win, GObject* source, GAsyncResult* result) {
            GErrorSlot error;
            if (gtk_file_launcher_open_containing_folder_finish(GTK_FILE_LAUNCHER(source), result, error.out())) return;
            if (dismissed(error.get())) return;
            log_line(std::string("Couldn't show the file in its folder: ") + error.message());
            // A plain message instead of alert_cannot_open: choosing another application for the
            // file would not help to show its folder.
            win.show_message(gettext("Couldn't show the file in its folder"), error.message());
        });
}

}  // namespace plumo
