// The sidebar's widgets (window/sidebar.h): the address entry, the main menu, the download,
// video and torrent buttons, the list filter's buttons with their handlers, and the status
// labels that come and go. Widgets that leave and re-enter the tree are held; the others
// belong to the window.
//
// Threads: main loop only.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>

#include <map>

namespace plumo {

struct SidebarWidgets {
    GtkBox* sidebar_content_box = nullptr;
    GtkEntry* url_entry = nullptr;
    GtkMenuButton* main_menu_button = nullptr;
    GtkButton* download_button = nullptr;
    GtkImage* download_button_icon = nullptr;
    GtkLabel* download_button_text = nullptr;
    GtkMenuButton* add_options_button = nullptr;   // window/add_options.h
    GtkButton* video_button = nullptr;
    GtkImage* video_button_icon = nullptr;
    GtkLabel* video_button_text = nullptr;
    GtkButton* add_torrent_button = nullptr;
    GtkBox* torrent_button_box = nullptr;
    GtkToggleButton* filter_button_show_all = nullptr;
    GtkToggleButton* filter_button_show_downloading = nullptr;
    GtkToggleButton* filter_button_show_completed = nullptr;
    GtkToggleButton* filter_button_show_seeding = nullptr;
    GtkToggleButton* filter_button_show_failed = nullptr;
    std::map<GtkToggleButton*, gulong> filter_button_handlers;
    GObjectPtr<GtkLabel> sidebar_remote_mode_label;
    GObjectPtr<GtkLabel> sidebar_speed_limited_label;
    GObjectPtr<GtkLabel> sidebar_scheduler_label;
};

}  // namespace plumo
