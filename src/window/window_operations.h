// Operations on the whole download list: the list filter, the header's pause state,
// "Pause All" / "Resume All", "Cancel All", and the total-speed worker.
#pragma once

#include "download/task.h"

#include <gtk/gtk.h>

#include <stop_token>
#include <string>

namespace plumo {

class MainWindow;

// Applies the filter `name` ("show_all", "show_downloading", "show_completed",
// "show_seeding", "show_failed"; any other name counts as "show_failed"). `source` is the
// clicked filter button; null re-applies the current filter (`name` is then ignored).
void filter_download_list(MainWindow& win, GtkToggleButton* source, const std::string& name);
// Main loop: the list shows what the current filter lets through, and only that filter's
// button is active.
void apply_download_filter(MainWindow& win);

// Recomputes `all_paused` and brings the header's pause button and the empty-list page up
// to date. Safe from any thread: off the main thread it is posted there.
void check_all_status(MainWindow& win);
// The same from a later turn of the main loop, once for however many ask before then.
void check_all_status_soon(MainWindow& win);

// Resumes every task when all are paused, otherwise pauses every task: for the user (the
// header's button), or for `cause` (the schedule's hold).
void pause_all(MainWindow& win);
void pause_all(MainWindow& win, PauseCause cause);

// Stops every task, so that the list is empty afterwards.
void stop_all(MainWindow& win);

// The total-speed worker's loop: every half second until the window terminates (or a stop
// is requested), the header's speed label gets the sum of the tasks' speeds and how many
// are complete.
void total_download_speed_get(MainWindow& win, std::stop_token stop);
// Main loop: the header's speed label at once, after a download came, went or completed.
void show_total_download_speed(MainWindow& win);

}  // namespace plumo
