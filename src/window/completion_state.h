// The completion modes and their countdowns (window/completion.h): the modes the engine
// watcher reads (download/completion_modes.h), with the sidebar's two actions that switch
// them and the label that shows the one on.
//
// Threads: main loop only.
#pragma once

#include "download/completion_modes.h"
#include "gobject_ptr.h"

#include <gtk/gtk.h>

#include <string>

namespace plumo {

struct CompletionState : CompletionModes {
    // The latest countdowns, so that the timer of a cancelled one never acts for a later one.
    std::string shutdown_id;
    unsigned exit_countdown = 0;

    // Enabled by the engine watcher only while something downloads.
    GObjectPtr<GSimpleAction> shutdown_action;
    GObjectPtr<GSimpleAction> exit_action;
    // In the sidebar's content box only while a mode is on.
    GObjectPtr<GtkLabel> sidebar_exit_on_completion_label;
};

}  // namespace plumo
