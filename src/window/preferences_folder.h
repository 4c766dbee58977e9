// The folder chooser of the Preferences dialog: picks a download directory for one `appconf`
// key and shows it in the row's subtitle.
#pragma once

#include <adwaita.h>

#include <string>

namespace plumo {

struct PreferencesContext;

// A row titled `title` showing the folder stored under `key`, with a "Change" button that opens
// the folder dialog for it; with a remote engine only the label "Remote Mode".
GtkWidget* new_directory_row(PreferencesContext& context, const char* title, const char* key);

// Opens the folder dialog over the main window. A chosen folder is stored under `key` and
// saved; for `download_directory` the engine gets it at once.
void on_download_directory_change(PreferencesContext& context, const std::string& key,
                                  AdwActionRow* row);

// The folder dialog's result handler: finishes the dialog and takes its answer.
void on_download_directory_selected(GObject* source, GAsyncResult* result, gpointer data);

// What the folder dialog answered: `folder`, or the `error` it finished with. Dismissing it
// changes nothing; any other failure, or a folder without a local path, says "Failed to open
// directory." over the preferences and changes nothing either. A folder in which no file can
// be written is refused with the reason, and changes nothing; so is Plumo's own folder (the
// configuration directory) and any folder inside it.
void take_download_directory(PreferencesContext& context, const std::string& key,
                             AdwActionRow* row, GFile* folder, const GError* error);

}  // namespace plumo
