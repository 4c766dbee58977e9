/*
 * Builds a row that shows a folder and carries a new choice from the click to the stored setting.
 * The button calls on_download_directory_change, which opens the folder dialog;
 * on_download_directory_selected collects the answer and take_download_directory checks, stores
 * and shows it. A FolderChoice carries the context, the held widgets and the key across the wait.
 * The settings key is a parameter throughout, but only "download_directory" also reaches the
 * engine.
 */
#include "window/preferences_folder.h"

#include "gobject_ptr.h"
#include "own_folder.h"
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences.h"
#include "window/preferences_widgets.h"
#include "writable_folder.h"

#include <memory>

namespace plumo {

using stringstorage::gettext;

namespace {

// Kept until the folder dialog answers; the preferences dialog and the row may have been
// closed by then, so both are held.
struct FolderChoice {
    PreferencesContext* context;
    GObjectPtr<AdwDialog> dialog;
    GObjectPtr<AdwActionRow> row;
    std::string key;
};

// True only when the user closed the dialog. Other errors, and no error at all, give false.
bool dismissed(const GError* error) {
    return error && error->domain == GTK_DIALOG_ERROR && error->code == GTK_DIALOG_ERROR_DISMISSED;
}

}  // namespace

void on_download_directory_change(PreferencesContext& context, const std::string& key,
                                  AdwActionRow* row) {
    MainWindow* win = context.window();
    if (!win || !win->window()) return;
    auto chooser = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
    const std::string current = win->appconf().text(key);
    // With no stored folder the dialog picks its own starting place.
    if (!current.empty()) {
        auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(current.c_str()));
        gtk_file_dialog_set_initial_folder(chooser.get(), folder.get());
    }
    // Ownership passes to on_download_directory_selected, which frees the block and lets go of the
    // dialog and the row.
    auto* choice = new FolderChoice{&context, GObjectPtr<AdwDialog>::retain(ADW_DIALOG(context.dialog)),
                                    GObjectPtr<AdwActionRow>::retain(row), key};
    gtk_file_dialog_select_folder(chooser.get(), win->window(), nullptr,
                                  on_download_directory_selected, choice);
}

void on_download_directory_selected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FolderChoice> choice(static_cast<FolderChoice*>(data));
    GError* error = nullptr;
    auto folder = GObjectPtr<GFile>::adopt(
        gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, &error));
    // Keeps the error alive through the call below, which only borrows it.
    GErrorPtr owned_error(error);
    take_download_directory(*choice->context, choice->key, choice->row.get(), folder.get(), error);
}

void take_download_directory(PreferencesContext& context, const std::string& key,
                             AdwActionRow* row, GFile* folder, const GError* error) {
    MainWindow* win = context.window();
    if (!win) return;
    // Closing the dialog is a choice and gets no message; any other answer without a folder goes
    // on to the one below.
    if (!folder && dismissed(error)) return;

    // Null in two cases that share a message: the dialog failed, or the chosen folder has no local
    // path.
    GCharPtr path(folder ? g_file_get_path(folder) : nullptr);
    if (!path) {
        adw_dialog_present(new_ok_alert(nullptr, gettext("Failed to open directory.")),
                           context.dialog_widget());
        return;
    }
    // Refused before any download fails on it, or lands among Plumo's own files; the
    // setting stays as it was.
    Status writable = is_within_own_folder(path.get(), win->appdir())
                          ? Status::failure(gettext("Plumo keeps its own files there"))
                          : check_writable_folder(path.get());
    // Either refusal arrives here with its own reason. The folder is tested for being writable
    // only when it lies outside Plumo's own.
    if (!writable.ok()) {
        adw_dialog_present(new_ok_alert(nullptr, unwritable_folder_text(path.get(), writable.message(),
                                                                        gettext).c_str()),
                           context.dialog_widget());
        return;
    }
    win->appconf().set(key, std::string(path.get()));
    win->save_appconf();
    // Other keys are just stored. This one is also an engine option, and the call gets no path, so
    // the setting is written first.
    if (key == "download_directory") {
        set_aria2c_download_directory(*win, report_engine_failure(context));
    }
    // Comes last, so the row shows only a folder that was accepted.
    adw_action_row_set_subtitle(row, path.get());
}

namespace {

struct DirectoryRow {
    PreferencesContext* context;
    // Holds its own copy of the text, so the `key` passed to new_directory_row need not outlive
    // that call.
    std::string key;
    AdwActionRow* row;
};

}  // namespace

GtkWidget* new_directory_row(PreferencesContext& context, const char* title, const char* key) {
    MainWindow& win = *context.win;
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // A path is shown as it is, never read as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    // Only the exact text "0" means local. For any other value, even an empty one, the row shows a
    // label in place of the path and has no button, so nothing can be changed from here.
    if (win.appconf().text("remote") != "0") {
        GtkWidget* label = gtk_label_new(gettext("Remote Mode"));
        gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), label);
        return row;
    }
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), win.appconf().text(key).c_str());
    GtkWidget* change = suffix_button(gettext("Change"), "suggested-action");
    auto* target = new DirectoryRow{&context, key, ADW_ACTION_ROW(row)};
    // The click handler uses this same block, so it has to last as long as the button.
    own_with(change, "plumo-directory-row", target);
    g_signal_connect(change, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* target = static_cast<DirectoryRow*>(data);
                         on_download_directory_change(*target->context, target->key, target->row);
                     }),
                     target);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), change);
    return row;
}

}  // namespace plumo
