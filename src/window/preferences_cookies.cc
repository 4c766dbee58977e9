/*
 * Keeps a private copy of the user's cookie file as cookies.txt in the window's appdir and turns
 * its use on or off. The import button opens a file dialog, whose later answer ends in
 * take_cookies_txt; that checks and copies the file but leaves the `cookies_txt` setting alone.
 * Turning the switch on first tries to read the copy, then stores the setting and informs the
 * engine. The handlers share one CookiesRow attached to the preferences dialog, so
 * build_cookies_txt_row must run before take_cookies_txt can do anything.
 */
#include "window/preferences_cookies.h"

#include "atomic_file.h"
#include "cookie_jar.h"
#include "gobject_ptr.h"
#include "log.h"
#include "regular_file.h"
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences.h"
#include "window/preferences_widgets.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;
using stringstorage::gettext;

namespace {

constexpr const char* kCookiesRowKey = "plumo-cookies-row";

// Belongs to the preferences dialog, which deletes it along with its other attached data. The
// widget pointers are borrowed.
struct CookiesRow {
    PreferencesContext* context;
    GtkWidget* import;
    GtkWidget* remove;
    GtkSwitch* use;
    // Set while the switch is put back after a failure, so that does not run its handler.
    bool reverting = false;
};

// Kept until the file dialog answers; the preferences dialog, which owns the row, is held.
struct CookieFileChoice {
    PreferencesContext* context;
    GObjectPtr<AdwDialog> dialog;
};

fs::path cookies_txt_path(const MainWindow& win) { return win.appdir() / "cookies.txt"; }

// Gives null when no row has been built for this dialog; take_cookies_txt then does nothing.
CookiesRow* cookies_row_of(PreferencesContext& context) {
    return static_cast<CookiesRow*>(g_object_get_data(G_OBJECT(context.dialog), kCookiesRowKey));
}

void show_cookie_failure(PreferencesContext& context, const char* heading, const std::string& why) {
    log_line(std::string(heading) + ": " + why);
    adw_dialog_present(new_ok_alert(heading, why.c_str()), context.dialog_widget());
}

// Keeps the three controls in agreement: exactly one of the two buttons is visible, and the switch
// can be used only while there is a file.
void show_file_present(CookiesRow& row, bool present) {
    gtk_widget_set_sensitive(GTK_WIDGET(row.use), present);
    gtk_widget_set_visible(row.import, !present);
    gtk_widget_set_visible(row.remove, present);
}

void on_switch_cookies_txt(GObject*, GParamSpec*, gpointer data) {
    auto* row = static_cast<CookiesRow*>(data);
    MainWindow* win = row->context->window();
    // The flag matters because gtk_switch_set_active calls this handler again before it returns.
    if (!win || row->reverting) return;
    const bool on = gtk_switch_get_active(row->use);
    if (on) {
        // A file that cannot be read is said now, not at every download.
        std::vector<Cookie> cookies;
        std::error_code unknown;
        const fs::path copy = cookies_txt_path(*win);
        // With an error code the test doesn't throw: a missing file, a folder or a failed lookup
        // all give false and lead to "not a file". The cookies read are thrown away, as only
        // success or failure counts here.
        Status read = fs::is_regular_file(copy, unknown)
                          ? read_cookies_txt(copy, cookies)
                          : Status::failure(copy.string() + ": " + gettext("not a file"));
        if (!read) {
            // The flag covers just this one call. The setting has not been written yet, so putting
            // the switch back leaves nothing else to undo.
            row->reverting = true;
            gtk_switch_set_active(row->use, FALSE);
            row->reverting = false;
            show_cookie_failure(*row->context, gettext("Couldn't use cookies.txt"), read.message());
            return;
        }
    }
    // Stored before set_aria2c_cookies, which is given the window but not the new state.
    win->appconf().set("cookies_txt", on ? "1" : "0");
    set_aria2c_cookies(*win, report_engine_failure(*row->context));
    win->save_appconf();
}

void on_cookies_txt_import(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the block allocated by import_cookies_txt, so it is freed on every way out, and
    // with it the hold on the dialog.
    std::unique_ptr<CookieFileChoice> choice(static_cast<CookieFileChoice*>(data));
    GError* error = nullptr;
    auto file = GObjectPtr<GFile>::adopt(gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, &error));
    // Frees the error when this function ends; take_cookies_txt only borrows it.
    GErrorPtr owned_error(error);
    take_cookies_txt(*choice->context, file.get(), error);
}

void import_cookies_txt(CookiesRow& row) {
    MainWindow* win = row.context->window();
    if (!win || !win->window()) return;
    auto chooser = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
    auto filter = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_add_pattern(filter.get(), "*.txt");
    gtk_file_dialog_set_default_filter(chooser.get(), filter.get());
    // Ownership passes to on_cookies_txt_import through the user data pointer.
    auto* choice = new CookieFileChoice{row.context, GObjectPtr<AdwDialog>::retain(ADW_DIALOG(row.context->dialog))};
    gtk_file_dialog_open(chooser.get(), win->window(), nullptr, on_cookies_txt_import, choice);
}

void remove_cookies_txt(CookiesRow& row) {
    MainWindow* win = row.context->window();
    if (!win) return;
    std::error_code failed;
    // The file goes first. If that fails, the switch, the buttons and the setting still match the
    // file that remains.
    fs::remove(cookies_txt_path(*win), failed);   // a file already gone is not a failure
    if (failed) {
        show_cookie_failure(*row.context, gettext("Couldn't remove cookies.txt"), failed.message());
        return;
    }
    // If the switch was on, this runs on_switch_cookies_txt, which stores "0" and informs the
    // engine.
    gtk_switch_set_active(row.use, FALSE);
    show_file_present(row, false);
    // Needed for a switch that was already off: no notification comes then, so the handler has not
    // written the key.
    win->appconf().set("cookies_txt", "0");
    win->save_appconf();
}

}  // namespace

void take_cookies_txt(PreferencesContext& context, GFile* file, const GError* error) {
    MainWindow* win = context.window();
    CookiesRow* row = cookies_row_of(context);
    // GTK reports a dismissed dialog as an error too, so every error ends here without a message.
    if (!win || !row || error || !file) return;
    GCharPtr local(g_file_get_path(file));
    GCharPtr name(g_file_get_basename(file));
    const std::string chosen_name = name ? name.get() : "";
    // The ending is compared with case, so "cookies.txt" passes and "cookies.TXT" is ignored. This
    // comes before the test for a local path, so a remote file with another ending gives no
    // message either.
    if (!chosen_name.ends_with(".txt")) return;
    // GIO has no path for a file that cannot be reached through the local file system.
    if (!local) {
        show_cookie_failure(context, gettext("Couldn't import cookies.txt"),
                            gettext("The chosen file is not on this computer."));
        return;
    }
    // The size limit keeps a huge file, chosen by mistake, from being loaded whole into memory.
    const RegularFileText text = read_regular_file(local.get(), kLargestCookieFile);
    if (text.outcome == FileRead::not_regular || text.outcome == FileRead::too_large) {
        show_cookie_failure(context, gettext("Couldn't import cookies.txt"),
                            gettext("The chosen file is not a cookie file."));
        return;
    }
    if (text.outcome != FileRead::read) {
        show_cookie_failure(context, gettext("Couldn't import cookies.txt"), gettext("The chosen file cannot be read."));
        return;
    }
    // Cookies sign the user in: only the user may read the copy.
    Status written = write_file_atomically(cookies_txt_path(*win), text.content, 0600);
    if (!written) {
        show_cookie_failure(context, gettext("Couldn't import cookies.txt"), written.message());
        return;
    }
    // Only unlocks the switch and swaps the buttons; importing doesn't write the setting.
    show_file_present(*row, true);
}

GtkWidget* build_cookies_txt_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    GtkWidget* action_row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(action_row), gettext("Use cookies.txt"));

    GtkWidget* import = suffix_button(gettext("Import cookies.txt"), "suggested-action");
    GtkWidget* remove = suffix_button(gettext("Remove cookies.txt"), "destructive-action");
    GtkWidget* use = gtk_switch_new();
    gtk_widget_set_valign(use, GTK_ALIGN_CENTER);
    gtk_switch_set_active(GTK_SWITCH(use), win.appconf().text("cookies_txt") == "1");
    adw_action_row_add_suffix(ADW_ACTION_ROW(action_row), import);
    adw_action_row_add_suffix(ADW_ACTION_ROW(action_row), remove);
    adw_action_row_add_suffix(ADW_ACTION_ROW(action_row), use);

    auto* row = new CookiesRow{&context, import, remove, GTK_SWITCH(use)};
    // Attached to the dialog and not to the row widget, because cookies_row_of looks it up there.
    g_object_set_data_full(G_OBJECT(context.dialog), kCookiesRowKey, row,
                           [](gpointer p) { delete static_cast<CookiesRow*>(p); });
    std::error_code unknown;
    // A failed lookup counts as no file, which leaves the import button on offer.
    show_file_present(*row, fs::exists(cookies_txt_path(win), unknown));

    // Connected after the switch has its stored state, so building the row doesn't check the file
    // or write settings.
    g_signal_connect(use, "notify::active", G_CALLBACK(on_switch_cookies_txt), row);
    g_signal_connect(import, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         import_cookies_txt(*static_cast<CookiesRow*>(data));
                     }),
                     row);
    g_signal_connect(remove, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         remove_cookies_txt(*static_cast<CookiesRow*>(data));
                     }),
                     row);
    return action_row;
}

}  // namespace plumo
