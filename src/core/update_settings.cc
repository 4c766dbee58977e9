/*
 * Reads the environment anew on each call, so a changed entry shows in the next result.
 */
#include "update_settings.h"

#include "build-config.h"

#include <cstdlib>

namespace plumo {

namespace {

std::string setting(const char* environment_name, const char* built_in) {
    const char* overridden = std::getenv(environment_name);
    // getenv gives null for an unset name, so the pointer is tested before it is read.
    if (overridden && *overridden) return overridden;
    return built_in;
}

}  // namespace

UpdateSettings update_settings() {
    return UpdateSettings{setting("PLUMO_RELEASE_FEED", PLUMO_RELEASE_FEED),
                          setting("PLUMO_RELEASES_BASE", PLUMO_RELEASES_BASE),
                          setting("PLUMO_UPDATE_PUBLIC_KEY", PLUMO_UPDATE_PUBLIC_KEY)};
}

}  // namespace plumo
