// The options of one address being added, in a popover beside the sidebar's Download button:
// the file name, the folder, the download's own speed limit, and the checksum the file must have (an algorithm and a value,
// or a line pasted from a SHA256SUMS-style list). Enter in the address entry still downloads
// at once with the defaults; the popover's own Download button uses what it holds.
//
// Threads: main loop only.
#pragma once

#include "window/speed_limit_dialog.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace plumo {

class MainWindow;

// The popover's widgets; they belong to its menu button, which holds this record as well.
struct AddOptionsWidgets {
    GtkMenuButton* button = nullptr;
    GtkPopover* popover = nullptr;
    GtkEditable* url_entry = nullptr;     // the sidebar's address entry
    GtkEntry* file_name = nullptr;
    GtkEntry* folder = nullptr;
    GtkButton* choose_folder = nullptr;
    GtkDropDown* algorithm = nullptr;     // "Automatic", "SHA-256", "SHA-512", "SHA-1", "MD5"
    GtkEntry* checksum = nullptr;
    LimitRow speed_limit;                 // the download's own limit; 0: none
    GtkLabel* problem = nullptr;          // why the last Download was refused; hidden otherwise
    GtkButton* download = nullptr;
};

// The menu button with its popover, for the address in `url_entry`.
GtkMenuButton* build_add_options_button(MainWindow& win, GtkEditable* url_entry);
// The record of a button built by build_add_options_button.
AddOptionsWidgets* add_options_of(GtkMenuButton* button);

// What the user gave, checked: the engine's "checksum" option for the value (and algorithm)
// typed, "" for an empty value; absent when the value is not a digest of that algorithm
// (or of any, for "Automatic"). `algorithm` is the drop-down's position.
std::optional<std::string> checksum_option_from_input(unsigned algorithm, const std::string& value);

}  // namespace plumo
