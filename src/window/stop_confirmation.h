// Stopping what the user may still want: a row's stop button and "Cancel All" ask first when
// they would delete a partial file, in an alert whose destructive answer says so. A finished
// row's button only takes it off the list and never touches its file.
//
// Threads: main loop only.
#pragma once

#include <memory>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

// The stop button of `task`'s row. Finished (or not yet begun, so nothing is on disk): acts
// at once. Otherwise asks "Stop Download?"; the answer "stop" stops the task as before (engine
// removal, partial files deleted), any other leaves it as it is.
void ask_stop(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

// Stop for several rows at once (the list's selection): those with nothing to delete stop at
// once; the others are asked about once, together, as ask_stop asks about one.
void ask_stop_several(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks);

// "Cancel All": asks before it stops every unfinished download. Finished rows (completed,
// seeding) stay in the list with their files; with nothing unfinished nothing is asked.
void ask_cancel_all(MainWindow& win);

// Stops every download that is not finished: their partial files go, finished ones stay.
void cancel_unfinished(MainWindow& win);

// Whether stopping `task` would delete what it wrote: it has begun and is not finished.
bool stop_deletes_partial_files(const DownloadThread& task);

}  // namespace plumo
