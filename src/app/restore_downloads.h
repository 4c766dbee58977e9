// The restore at start: every unfinished download of the last run, read back from its state
// file in Plumo's own state folder, becomes a row and a task again, in its old order.
#pragma once

namespace plumo {

class MainWindow;

// Main thread, during the window's construction, before anything can write a state: makes
// the state folder ready, taking over the state files an earlier version left in the download
// folder the first time.
void prepare_state_files(MainWindow& win);

// Main thread. The state files are read on a worker; their rows and tasks are made on the
// main loop afterwards, in index order, a few per idle turn of the loop, so that the window
// is on screen first and its frames and input go on in between.
// `restore_under_way` is set until the last of them is made.
// Each restored task keeps its old state file until it has written its own, so a crash
// during the start loses nothing. A state without an address creates no task and its file is
// deleted; a damaged or refused file is kept aside under another name and the others are
// restored all the same. With a remote engine, video downloads stay on disk for the next
// local start.
void restore_downloads(MainWindow& win);

}  // namespace plumo
