// The dialog parent lock of the Windows program. There a dialog over the main window (a
// GtkApplicationWindow) is a window of its own, and the window beneath it would still take
// clicks; so, once this is installed, a dialog presented over a window makes that window
// insensitive when the dialog is realized, and sensitive again when the dialog closes (and
// no other dialog over it is still open). A dialog presented without a window changes
// nothing.
//
// Threads: main loop.
#pragma once

namespace plumo {

// Effective for the dialogs realized from now on; installing it again changes nothing.
void install_dialog_parent_lock();

}  // namespace plumo
