// The self-updater's window side: a check of the release feed, quiet (its result is the
// "Update available" banner) or interactive (a checking dialog, then the question), and the
// installer's download with its progress dialog. An installer whose signature passes is
// recorded as the window's update_executable and the program exits, which starts it.
//
// Offered on Windows only, when the marker file updater-function-enabled is beside the
// program; the callers test that, these functions do not. The checks and the download run
// on workers the window owns (each owning its aria2c run, ended when the window goes) and
// post every widget change to the main loop.
//
// Threads: main loop, except download_update (a worker's).
#pragma once

#include "installer_fetch.h"

#include <adwaita.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace plumo {

class MainWindow;

// Starts a check: `mode` 0 is the quiet one, 1 the interactive one, which closes `parent`
// (the preferences dialog, or null) first and shows the checking dialog. `banner_button` is
// the banner when its button asks, else null.
void windows_updater(GtkWidget* banner_button, MainWindow& win, GtkApplication* app, AdwDialog* parent,
                     const std::string& version, int mode);

// The check itself on a worker; `checking_dialog` (null in mode 0) is closed when it is done.
void start_update_check(const std::string& version, MainWindow& win, GtkApplication* app,
                        AdwDialog* checking_dialog, int mode);

// The question "A new version of Plumo is available. Do you want to update?".
void show_update_question_dialog(const std::string& installer_address, const std::string& release_name,
                                 MainWindow& win, GtkApplication* app);

// The "Update available" banner below the content's header; shown once, revealed again
// when a later quiet check finds an update.
void show_update_available_banner(MainWindow& win, GtkApplication* app, const std::string& version);

// The question's answer: "yes" downloads the installer with the progress dialog.
void update_pressed(AdwAlertDialog* dialog, const char* response, const std::string& installer_address,
                    const std::string& release_name, MainWindow& win, GtkApplication* app);

// The download's worker: fetches the installer and its signature into the download
// directory and checks them (installer_fetch.h). The verified installer's full path, or
// nothing (the reason is logged).
std::optional<std::filesystem::path> download_update(const InstallerFetch& fetch, std::stop_token stop);

}  // namespace plumo
