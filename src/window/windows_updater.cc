#include "window/windows_updater.h"

#include "app/exit_program.h"
#include "gobject_ptr.h"
#include "log.h"
#include "release_check.h"
#include "stringstorage.h"
#include "update_offer.h"
#include "update_settings.h"
#include "window/main_window.h"
#include "window/ok_alert.h"

#include <memory>

namespace plumo {

using stringstorage::gettext;

namespace {

// A dialog the updater shows while it works, with its progress bar when it has one. Shared
// between the main-loop callbacks of one check or download; a worker only carries a copy of
// the pointer, and the last copy lets go of the widgets on the main loop, wherever it goes.
struct WorkingDialog {
    GObjectPtr<AdwDialog> dialog;
    GObjectPtr<GtkProgressBar> progress;
    bool closed = false;

    // Lets the dialog close, and closes it. Main loop; harmless when done before.
    void close() {
        if (closed || !dialog) return;
        closed = true;
        // One whose window has gone is closed already.
        if (!gtk_widget_get_parent(GTK_WIDGET(dialog.get()))) return;
        adw_dialog_set_can_close(dialog.get(), TRUE);
        adw_dialog_close(dialog.get());
    }
};

std::shared_ptr<WorkingDialog> shared_working_dialog(GObjectPtr<AdwDialog> dialog,
                                                     GObjectPtr<GtkProgressBar> progress = {}) {
    return std::shared_ptr<WorkingDialog>(new WorkingDialog{std::move(dialog), std::move(progress)},
                                          [](WorkingDialog* working) {
                                              post_to_main_loop([working] { delete working; });
                                          });
}

// The checking and the downloading dialog: the spinner above `text`, with `below` under it
// when given; the user cannot close it.
AdwDialog* present_working_dialog(MainWindow& win, const char* text, GtkWidget* below = nullptr) {
    AdwDialog* dialog = new_spinner_alert(text);
    if (below) {
        GtkWidget* box = adw_alert_dialog_get_extra_child(ADW_ALERT_DIALOG(dialog));
        gtk_box_append(GTK_BOX(box), below);
    }
    adw_dialog_set_can_close(dialog, FALSE);
    adw_dialog_present(dialog, win.window() ? GTK_WIDGET(win.window()) : nullptr);
    return dialog;
}

void present_download_failed(MainWindow& win) {
    AdwDialog* alert = new_ok_alert(nullptr, gettext("Download failed."));
    adw_dialog_present(alert, win.window() ? GTK_WIDGET(win.window()) : nullptr);
}

}  // namespace

void windows_updater(GtkWidget* banner_button, MainWindow& win, GtkApplication* app, AdwDialog* parent,
                     const std::string& version, int mode) {
    (void)banner_button;  // the checking dialog stands over the banner while the check runs
    AdwDialog* checking_dialog = nullptr;
    if (mode == static_cast<int>(UpdateCheckMode::interactive)) {
        if (parent) adw_dialog_close(parent);
        checking_dialog = present_working_dialog(win, gettext("Checking for updates..."));
    }
    // An old feed file is deleted by the check itself, once no other check is under way,
    // which a deletion here could pull the feed from under.
    start_update_check(version, win, app, checking_dialog, mode);
}

void start_update_check(const std::string& version, MainWindow& win, GtkApplication* app,
                        AdwDialog* checking_dialog, int mode) {
    std::shared_ptr<WorkingDialog> checking =
        shared_working_dialog(checking_dialog ? GObjectPtr<AdwDialog>::retain(checking_dialog) : GObjectPtr<AdwDialog>());
    const UpdateCheckMode check_mode =
        mode == static_cast<int>(UpdateCheckMode::interactive) ? UpdateCheckMode::interactive : UpdateCheckMode::quiet;
    win.ref().run_in_background(
        [aria2c = win.engine().aria2cexec, appdir = win.appdir(), settings = update_settings()](std::stop_token stop) {
            return check_release_feed(aria2c, appdir, settings, stop);
        },
        [checking, version, app, check_mode](MainWindow& win, std::optional<FoundRelease> found) {
            checking->close();
            switch (update_offer(found, version, check_mode)) {
            case UpdateOffer::question:
                show_update_question_dialog(found->installer_address, found->name, win, app);
                break;
            case UpdateOffer::banner:
                show_update_available_banner(win, app, version);
                break;
            case UpdateOffer::nothing:
                break;
            }
        });
}

void show_update_question_dialog(const std::string& installer_address, const std::string& release_name,
                                 MainWindow& win, GtkApplication* app) {
    auto* question = ADW_ALERT_DIALOG(
        adw_alert_dialog_new(nullptr, gettext("A new version of Plumo is available. Do you want to update?")));
    adw_alert_dialog_add_response(question, "yes", gettext("Yes"));
    adw_alert_dialog_add_response(question, "no", gettext("No"));
    adw_alert_dialog_set_response_appearance(question, "yes", ADW_RESPONSE_SUGGESTED);
    adw_alert_dialog_set_close_response(question, "no");
    win.ref().connect(question, "response",
                      [installer_address, release_name, app](MainWindow& win, AdwAlertDialog* dialog,
                                                             const char* response) {
                          update_pressed(dialog, response, installer_address, release_name, win, app);
                      });
    adw_dialog_present(ADW_DIALOG(question), win.window() ? GTK_WIDGET(win.window()) : nullptr);
}

void show_update_available_banner(MainWindow& win, GtkApplication* app, const std::string& version) {
    GObjectPtr<AdwBanner>& banner = win.update_available_banner();
    if (!banner) {
        GtkBox* content_box = win.content().content_box;
        if (!content_box) return;
        banner = GObjectPtr<AdwBanner>::take_floating(ADW_BANNER(adw_banner_new(gettext("Update available"))));
        adw_banner_set_button_label(banner.get(), gettext("Update"));
        win.ref().connect(banner.get(), "button-clicked", [app, version](MainWindow& win) {
            windows_updater(GTK_WIDGET(win.update_available_banner().get()), win, app, nullptr, version,
                            static_cast<int>(UpdateCheckMode::interactive));
        });
        gtk_box_insert_child_after(content_box, GTK_WIDGET(banner.get()),
                                   gtk_widget_get_first_child(GTK_WIDGET(content_box)));
    }
    adw_banner_set_revealed(banner.get(), TRUE);
}

void update_pressed(AdwAlertDialog* dialog, const char* response, const std::string& installer_address,
                    const std::string& release_name, MainWindow& win, GtkApplication* app) {
    (void)app;
    (void)dialog;  // an alert closes by itself once it has answered
    if (g_strcmp0(response, "yes") != 0) {
        log_line("Don't update");
        return;
    }
    log_line("Begin update");

    GtkWidget* bar = gtk_progress_bar_new();
    AdwDialog* downloading = present_working_dialog(win, gettext("Downloading update..."), bar);
    std::shared_ptr<WorkingDialog> working = shared_working_dialog(
        GObjectPtr<AdwDialog>::retain(downloading), GObjectPtr<GtkProgressBar>::retain(GTK_PROGRESS_BAR(bar)));

    InstallerFetch fetch;
    fetch.aria2c = win.engine().aria2cexec;
    fetch.folder = win.appconf().text("download_directory");
    fetch.release = FoundRelease{release_name, installer_address};
    fetch.public_key = update_settings().public_key;
    const WindowRef ref = win.ref();
    fetch.on_progress = [ref, working](double fraction) {
        ref.post([working, fraction](MainWindow&) {
            if (!working->closed) gtk_progress_bar_set_fraction(working->progress.get(), fraction);
        });
    };
    fetch.on_transfer_end = [ref, working] {
        ref.post([working](MainWindow&) { working->close(); });
    };
    win.ref().run_in_background(
        [fetch = std::move(fetch)](std::stop_token stop) { return download_update(fetch, stop); },
        [working](MainWindow& win, std::optional<std::filesystem::path> installer) {
            working->close();
            if (!installer) {
                present_download_failed(win);
                return;
            }
            win.update_executable() = installer->string();
            exitProgram(win, false);
        });
}

std::optional<std::filesystem::path> download_update(const InstallerFetch& fetch, std::stop_token stop) {
    std::string failure;
    std::optional<std::filesystem::path> installer = fetch_verified_installer(fetch, stop, &failure);
    if (!installer && !stop.stop_requested()) log_line("Update download failed: " + failure);
    return installer;
}

}  // namespace plumo
