// Where the self-updater looks for releases and whose signature an installer must carry. Each
// setting is the environment's entry when set and not empty, else the build's own value
// (meson options release_feed, releases_base and update_public_key). Any thread.
#pragma once

#include <string>

namespace plumo {

struct UpdateSettings {
    std::string feed_address;   // PLUMO_RELEASE_FEED: the list of releases, newest first
    std::string releases_base;  // PLUMO_RELEASES_BASE: the project's address for release files
    // PLUMO_UPDATE_PUBLIC_KEY: the Ed25519 key that signs installers, 64 hexadecimal digits.
    // The build's value is empty unless a release build names one; then no installer passes.
    std::string public_key;
};

UpdateSettings update_settings();

}  // namespace plumo
