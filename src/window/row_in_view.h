// What the user just did stays in view: the row of a download just added (or one asked for)
// is scrolled to and marked for a moment.
//
// Threads: main loop only.
#pragma once

#include <memory>

namespace plumo {

class MainWindow;
class DownloadTask;

// Scrolls the list to `task`'s row and marks it briefly; a filter that hides it gives way to
// "All". A row not in the list yet (added in this turn of the main loop) is shown once it is.
void bring_row_into_view(MainWindow& win, const std::shared_ptr<DownloadTask>& task);

}  // namespace plumo
