// Starting the program at login, for the "Open on Startup" switch. Each system has its own
// implementation file; the result codes are the same everywhere.
#pragma once

namespace plumo {

// Creates or replaces the login entry: 0 on success, 1 on any failure.
int set_autostart();
// Removes the login entry: 0 on success, 1 on any failure.
int unset_autostart();

}  // namespace plumo
