// The speed limits of chosen downloads: a dialog with a download limit (and an upload limit
// when a torrent is among them), each a value and a unit, or "No limit". Main loop only.
#pragma once

#include "download_limits.h"

#include <adwaita.h>

#include <memory>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

// A limit's value and unit: a spin row with a "KiB/s"/"MiB/s" drop-down beside it, showing
// `bytes` per second (0: no limit).
struct LimitRow {
    AdwSpinRow* value = nullptr;
    GtkDropDown* unit = nullptr;   // 0: KiB/s, 1: MiB/s

    long long bytes() const;
};
LimitRow limit_row(const char* title, long long bytes);

void show_speed_limit_dialog(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks);

// Gives every task `limits`; the engine is told on a worker of the window, and `done` runs on
// the main loop afterwards (may be empty).
void apply_speed_limits(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks, DownloadLimits limits,
                        std::function<void(MainWindow&)> done = {});

}  // namespace plumo
