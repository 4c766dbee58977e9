#include "download/actionrow.h"

#include "download/thread.h"
#include "log.h"
#include "main_window.h"

namespace plumo {

// Until the download task exists the request is only recorded.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, const std::string& url,
                                                    DownloadRequest request) {
    (void)url;  // never logged: an address may carry credentials
    (void)request;
    log_line("Download requested into " + win.appconf.text("download_directory"));
    return nullptr;
}

std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, GtkEditable* entry,
                                                    DownloadRequest request) {
    std::string url = gtk_editable_get_text(entry);
    gtk_editable_set_text(entry, "");
    return on_download_clicked(win, url, std::move(request));
}

std::shared_ptr<DownloadRow> create_actionrow(MainWindow&, const std::string&) { return nullptr; }
void pause_button_set_retry_mode(MainWindow&, const std::shared_ptr<DownloadThread>&) {}
void pause_button_set_open_mode(MainWindow&, const std::shared_ptr<DownloadThread>&) {}

}  // namespace plumo
