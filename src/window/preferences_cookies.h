// The "Use cookies.txt" row of the Preferences dialog: importing a Netscape-format cookie file
// into the configuration directory, removing it, and the switch that puts it to use.
#pragma once

#include <adwaita.h>

namespace plumo {

struct PreferencesContext;

// The row with its buttons "Import cookies.txt", "Remove cookies.txt" and its switch, set from
// whether cookies.txt exists and from `cookies_txt`.
GtkWidget* build_cookies_txt_row(PreferencesContext& context);

// What the file dialog answered: the chosen `file`, or the `error` it finished with. A
// dismissed or failed dialog, or a name that does not end in ".txt", changes nothing; a file
// that cannot be read or copied is named in a message and changes nothing either.
void take_cookies_txt(PreferencesContext& context, GFile* file, const GError* error);

}  // namespace plumo
