// The details dialog's "Files" group for a torrent of several files: how many of them are
// chosen, and a button that opens the choice again, so that it can be changed while the
// torrent runs (the engine's "select-file", set with changeOption; the record follows).
//
// Threads: main loop only.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>

#include <memory>

namespace plumo {

class MainWindow;
class DownloadThread;

// The group, or null for a download that is no torrent of several files.
GObjectPtr<AdwPreferencesGroup> build_files_choice_group(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

}  // namespace plumo
