#include "download/videos.h"

#include "log.h"
#include "main_window.h"

namespace plumo {

// Until the probe exists the request is only recorded.
void on_video_clicked(MainWindow& win, const std::string& url) {
    log_line("Video download requested");
    (void)win;
    (void)url;  // never logged: an address may carry credentials
}

}  // namespace plumo
