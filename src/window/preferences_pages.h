// The pages of the Preferences dialog, each built from `appconf` with its rows' handlers
// connected. show_preferences adds them in the order of its list.
#pragma once

#include <adwaita.h>

namespace plumo {

class MainWindow;
struct PreferencesContext;

using PreferencesPageBuilder = AdwPreferencesPage* (*)(PreferencesContext& context);

// "Basic Settings": the browser extensions, the download directory, the speed limit, the
// simultaneous downloads and the tray and start options.
AdwPreferencesPage* build_basic_settings_page(PreferencesContext& context);

// "Torrent Settings": torrenting on or off, seeding and its ratio, the torrent directory,
// encryption and the peers' countries.
AdwPreferencesPage* build_torrent_settings_page(PreferencesContext& context);

// The torrent option rows of the open dialog are sensitive exactly while torrenting is on.
void torrent_settings_set_sensitive(MainWindow& win);

// "Advanced Settings": HTTP authentication, the remote timestamp, the cookie file, the
// segments per download and remote mode; with Plumo's own engine also its group for browser
// extensions.
AdwPreferencesPage* build_advanced_settings_page(PreferencesContext& context);

// The local engine's addresses and secret for browser extensions, with a way to make a new
// secret for the next start. Only while Plumo runs its own engine.
AdwPreferencesGroup* build_local_engine_group(PreferencesContext& context);

}  // namespace plumo
