#include "window/preferences_folder.h"

#include "global_options.h"
#include "gobject_ptr.h"
#include "main_window.h"
#include "ok_alert.h"
#include "stringstorage.h"
#include "window/preferences.h"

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

bool dismissed(const GError* error) {
    return error && error->domain == GTK_DIALOG_ERROR && error->code == GTK_DIALOG_ERROR_DISMISSED;
}

}  // namespace

void on_download_directory_change(PreferencesContext& context, const std::string& key,
                                  AdwActionRow* row) {
    MainWindow* win = context.window();
    if (!win || !win->window()) return;
    auto chooser = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
    const std::string current = win->appconf.text(key);
    if (!current.empty()) {
        auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(current.c_str()));
        gtk_file_dialog_set_initial_folder(chooser.get(), folder.get());
    }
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
    GErrorPtr owned_error(error);
    take_download_directory(*choice->context, choice->key, choice->row.get(), folder.get(), error);
}

void take_download_directory(PreferencesContext& context, const std::string& key,
                             AdwActionRow* row, GFile* folder, const GError* error) {
    MainWindow* win = context.window();
    if (!win) return;
    if (!folder && dismissed(error)) return;

    GCharPtr path(folder ? g_file_get_path(folder) : nullptr);
    if (!path) {
        adw_dialog_present(new_ok_alert(nullptr, gettext("Failed to open directory.")),
                           context.dialog_widget());
        return;
    }
    win->appconf.set(key, std::string(path.get()));
    win->save_appconf();
    if (key == "download_directory") {
        report_engine_failure(context, set_aria2c_download_directory(*win));
    }
    adw_action_row_set_subtitle(row, path.get());
}

}  // namespace plumo
