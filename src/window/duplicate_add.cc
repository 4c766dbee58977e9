/*
 * Adds an address from the URL entry, after looking for a download that already has it. Both
 * addresses are brought to one comparable form first, so differences in credentials or a left-out
 * scheme do not hide a match. Without a match the download is added at once; with one, a dialog
 * decides between adding again, showing the existing row and doing nothing.
 */
#include "window/duplicate_add.h"

#include "download/thread.h"
#include "host_secrets.h"
#include "log.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "url_check.h"
#include "window/actionrow.h"
#include "window/main_window.h"
#include "window/row_in_view.h"

#include <adwaita.h>

namespace plumo {

using stringstorage::gettext;

namespace {

// The forms an address takes in a task: without a user name and password, with "http://"
// in front when it had no scheme.
std::string comparable(const std::string& url) {
    // When splitting off the credentials leaves no address, the text is used as typed. Text that
    // does not pass as an HTTP address is compared without further change.
    std::string plain = split_typed_credentials(url).url;
    if (plain.empty()) plain = url;
    if (std::optional<std::string> checked = checked_http_url(plain)) return *checked;
    return plain;
}

void add_and_show(MainWindow& win, const std::string& url) {
    // When no task comes back there is no row to show.
    if (auto task = on_download_clicked(win, url)) bring_row_into_view(win, task);
}

}  // namespace

std::shared_ptr<DownloadThread> download_with_address(MainWindow& win, const std::string& url) {
    const std::string wanted = comparable(url);
    for (const auto& task : win.downloads_snapshot()) {
        auto thread = std::dynamic_pointer_cast<DownloadThread>(task);
        // The exact text is tried first, which spares the conversion. Entries that are not a
        // DownloadThread are passed over, and the first match in list order wins.
        if (thread && (thread->url() == url || comparable(thread->url()) == wanted)) return thread;
    }
    return nullptr;
}

void add_from_entry(MainWindow& win, const std::string& url) {
    // Empty text skips the search and goes straight to the ordinary add. The same path is taken
    // when there is no window to present the question over.
    auto existing = url.empty() ? nullptr : download_with_address(win, url);
    if (!existing || !win.window()) {
        add_and_show(win, url);
        return;
    }
    std::string body = gettext("“{name}” is already in the list. Downloading it again makes a second file beside the first.");
    const std::string name = existing->row_state()->name();
    body = with_placeholder(std::move(body), "{name}", name);
    auto* alert = ADW_ALERT_DIALOG(adw_alert_dialog_new(gettext("Already in the List"), body.c_str()));
    adw_alert_dialog_add_response(alert, "cancel", gettext("Cancel"));
    adw_alert_dialog_add_response(alert, "show", gettext("Show"));
    adw_alert_dialog_add_response(alert, "again", gettext("Download Again"));
    adw_alert_dialog_set_response_appearance(alert, "show", ADW_RESPONSE_SUGGESTED);
    adw_alert_dialog_set_default_response(alert, "show");
    // Closing the dialog without a button, as with Escape, answers "cancel", which the handler
    // below ignores.
    adw_alert_dialog_set_close_response(alert, "cancel");
    // The dialog can outlast the existing download, so that one is held weakly: "show" does
    // nothing once it is gone. "again" still works then, as it needs only the copied address.
    win.ref().connect(alert, "response",
                      [url, weak = std::weak_ptr<DownloadThread>(existing)](MainWindow& win, AdwAlertDialog*,
                                                                           const char* response) {
                          if (g_strcmp0(response, "again") == 0) {
                              add_and_show(win, url);
                          } else if (g_strcmp0(response, "show") == 0) {
                              if (auto task = weak.lock()) bring_row_into_view(win, task);
                          }
                      });
    adw_dialog_present(ADW_DIALOG(alert), GTK_WIDGET(win.window()));
}

}  // namespace plumo
