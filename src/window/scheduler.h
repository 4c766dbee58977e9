// The scheduler page: the Enabled switch, the mode and the weekly time spans, edited on a
// subpage of the preferences dialog. Nothing is stored until Save; Cancel discards the edits.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>
#include <vector>

namespace plumo {

class MainWindow;

// One card of the page. The widgets belong to the page; their values are read on Save.
struct TimespanEntry {
    int id = 0;                 // unique among the page's entries while it is open
    GtkWidget* card = nullptr;
    GtkDropDown* day = nullptr;
    GtkSpinButton* start_h = nullptr;
    GtkSpinButton* start_m = nullptr;
    GtkSpinButton* end_h = nullptr;
    GtkSpinButton* end_m = nullptr;
    GtkLabel* label = nullptr;
};

// The page's working state, made anew each time the page opens.
struct SchedulerPage {
    GObjectPtr<AdwNavigationPage> schedulerDialog;   // keeps the page's widgets alive
    AdwPreferencesDialog* preferencesWindow = nullptr;
    AdwHeaderBar* schedulerDialog_headerbar = nullptr;
    std::vector<TimespanEntry> timespans_list;
    bool anything_was_edited = false;
    bool all_initial_timespans_added = false;

    GtkSwitch* enabled_switch = nullptr;
    // One choice of two, as radio buttons of one group.
    GtkCheckButton* inclusive_switch = nullptr;   // "Start downloading in these times"
    GtkCheckButton* exclusive_switch = nullptr;   // "Stop downloading in these times"
    GtkBox* timespans_box = nullptr;
    GtkButton* cancel_button = nullptr;      // only after the first edit
    int next_id = 0;
};

// Builds the page from the configuration and pushes it onto `preferences`.
void show_scheduler_dialog(MainWindow& win, AdwPreferencesDialog* preferences);

// The page's handlers, also driven by the tests.
void add_timespan_clicked(MainWindow& win, int weekday, int start_hour, int start_minute,
                          int end_hour, int end_minute);
void remove_timespan(MainWindow& win, int id);
void save_schedule(MainWindow& win);
void discard_all(MainWindow& win);

}  // namespace plumo
