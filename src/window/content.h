// The content area: the header with the total speed and "Pause All", the download list, the
// empty-list page, and the rule that docks or overlays the sidebar by window width.
#pragma once

namespace plumo {

class MainWindow;

// Builds the pane into the split view's content and starts the total-speed worker.
void window_create_content(MainWindow& win);

// Below 600 pixels the sidebar is hidden and the buttons that show it appear; from 600
// pixels on it is docked and shown.
void apply_window_resize(MainWindow& win);

// Slides the sidebar in over the content, or hides it when it is shown.
void toggle_sidebar_overlay(MainWindow& win);

// Hides the sidebar when it is shown over the content (narrow window); a docked sidebar
// stays.
void hide_overlaid_sidebar(MainWindow& win);

// The empty-list page over the list; showing it twice places it once.
void show_status_page(MainWindow& win);
void hide_status_page(MainWindow& win);

enum class HeaderPauseState {
    no_downloads,   // "Pause All", insensitive
    pause_all,      // "Pause All"
    resume_all,     // "Resume All"
};
void set_header_pause_state(MainWindow& win, HeaderPauseState state);

}  // namespace plumo
