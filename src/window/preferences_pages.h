// The pages of the Preferences dialog, each built from `appconf` with its rows' handlers
// connected. show_preferences adds them in the order of its list.
#pragma once

#include <adwaita.h>

namespace plumo {

struct PreferencesContext;

using PreferencesPageBuilder = AdwPreferencesPage* (*)(PreferencesContext& context);

// "Basic Settings": the browser extensions, the download directory, the speed limit, the
// simultaneous downloads and the tray and start options.
AdwPreferencesPage* build_basic_settings_page(PreferencesContext& context);

// "Advanced Settings": HTTP authentication, the remote timestamp, the cookie file, the
// segments per download and remote mode.
AdwPreferencesPage* build_advanced_settings_page(PreferencesContext& context);

}  // namespace plumo
