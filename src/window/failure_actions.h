// The actions a failed row offers in place of Retry, where Retry would meet the same answer:
// show the row that already has the torrent or file, take up the file that is there, or
// download the same into another folder.
//
// Threads: main loop.
#pragma once

#include <memory>
#include <string>

namespace plumo {

class MainWindow;
class DownloadThread;

// The click of the failed row's action button, by the face it shows.
void on_failure_action_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& failed);

// The download that has the failed one's torrent (by the info hash the engine named) or file,
// other than `failed`; null when the list has none.
std::shared_ptr<DownloadThread> existing_download_of(MainWindow& win, const DownloadThread& failed);
// Brings that download's row into view, with the focus on it (the filter goes to "All" when
// it hides the row). False when there is none.
bool show_existing_download(MainWindow& win, const DownloadThread& failed);

// The same download again into `folder`, in the failed one's place. A folder that cannot be
// written (or is Plumo's own) is refused with an alert, and nothing changes: null then.
std::shared_ptr<DownloadThread> retry_into_folder(MainWindow& win, const std::shared_ptr<DownloadThread>& failed,
                                                  const std::string& folder);

}  // namespace plumo
