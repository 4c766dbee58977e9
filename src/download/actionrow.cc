#include "download/actionrow.h"

#include "log.h"
#include "main_window.h"

namespace plumo {

// Until the download task exists the request is only recorded.
void on_download_clicked(MainWindow& win, const std::string& url) {
    log_line("Download requested into " + win.appconf.text("download_directory"));
    (void)url;  // never logged: an address may carry credentials
}

}  // namespace plumo
