// The download details dialog: a download's figures, refreshed every second from its task's
// details record, and for a torrent its amounts, share ratio and peers, with country flags
// found by a worker thread. Main loop only, except get_country_flags.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <stop_token>

namespace plumo {

class MainWindow;
class DownloadThread;
struct DetailsDialogState;
struct DownloadRow;

// The click handler of the row's info button: opens the dialog for the row's task over the
// main window.
void show_download_details_dialog(GtkButton* button, MainWindow& win, const std::shared_ptr<DownloadThread>& task);

// The geolocation worker, on its own thread: passes over the addresses of the dialog state's
// ip_geolocation_cache whose flag is not known yet while a details dialog is open, 0.25 s
// apart; ends after the pass in which the dialog closed, or when `stop` is requested. It
// never touches a widget.
void get_country_flags(DetailsDialogState& details, std::stop_token stop);

// Each column of `view` gets the same fixed width: the view's allocated width divided by
// the number of columns, rounded down. Nothing happens while the view has no width.
void equalize_columns(GtkColumnView* view);

}  // namespace plumo
