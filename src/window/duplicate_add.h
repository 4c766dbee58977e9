// Adding from the URL entry: an address that is already in the list is asked about
// ("Already in the List", with "Download Again" and "Show") instead of being downloaded a
// second time under a numbered name; a new row is brought into view.
//
// Threads: main loop only.
#pragma once

#include <memory>
#include <string>

namespace plumo {

class MainWindow;
class DownloadThread;

// The download in the list whose address is `url` (as typed, or as the task keeps it), or null.
std::shared_ptr<DownloadThread> download_with_address(MainWindow& win, const std::string& url);

// The Download button's click with the entry's text.
void add_from_entry(MainWindow& win, const std::string& url);

}  // namespace plumo
