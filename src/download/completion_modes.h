// The completion modes and whether their countdowns are up: what the engine watcher reads to
// decide when to raise a countdown (download/listen.h). The window's completion part
// (CompletionState) adds its actions and label.
//
// Threads: main loop only.
#pragma once

namespace plumo {

struct CompletionModes {
    bool shutdown_mode = false;
    bool exit_mode = false;
    // A countdown is up; while the shutdown's is, the engine watcher rests.
    bool shutdown_dialog_raised = false;
    bool exit_dialog_raised = false;
};

}  // namespace plumo
