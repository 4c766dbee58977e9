#include "download/scheduler.h"

#include "gobject_ptr.h"
#include "window/main_window.h"
#include "schedule.h"
#include "window/window_operations.h"

namespace plumo {

namespace {

constexpr unsigned kEvaluationPeriodMs = 1000;

void show_schedule_state(MainWindow& win, bool allowed) {
    if (win.sidebar.download_button_icon) {
        gtk_image_set_from_icon_name(win.sidebar.download_button_icon,
                                     allowed ? "folder-download-symbolic" : "alarm-symbolic");
    }
    if (win.sidebar.video_button_icon) {
        gtk_image_set_from_icon_name(win.sidebar.video_button_icon,
                                     allowed ? "camera-video-symbolic" : "alarm-symbolic");
    }
}

}  // namespace

void schedule_downloads(MainWindow& win, bool previous_state) {
    // The exit pauses and saves every download; the schedule must not resume one meanwhile.
    if (win.terminating) return;

    const bool allowed = schedule_allows_downloading(
        win.appconf.get("schedule_enabled"), win.appconf.get("schedule_mode"),
        win.appconf.get("schedule"), local_week_moment_now());
    win.scheduler_currently_downloading = allowed;

    if (allowed != previous_state) {
        show_schedule_state(win, allowed);
        // pause_all resumes everything while all_paused is set and pauses everything otherwise;
        // a transition acts on the tasks the user paused as much as on the others. What only
        // the schedule holds is not the user's pause: it comes back waiting after a restart.
        win.all_paused = allowed;
        pause_all(win, PauseCause::hold);
    }

    win.ref().post_after(kEvaluationPeriodMs, [allowed](MainWindow& w) { schedule_downloads(w, allowed); });
}

}  // namespace plumo
