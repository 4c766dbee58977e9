#include "stringstorage.h"

#include "build-config.h"

#include <libintl.h>
#include <mutex>

namespace plumo::stringstorage {

namespace {
std::mutex lookup_mutex;
Lookup installed_lookup;
}  // namespace

void setstrings_win(Lookup lookup) {
    std::lock_guard lock(lookup_mutex);
    installed_lookup = std::move(lookup);
}

void setstrings_linux() {
    setstrings_win([](const char* text) { return ::dgettext(GETTEXT_PACKAGE, text); });
}

const char* gettext(const char* text) {
    std::lock_guard lock(lookup_mutex);
    return installed_lookup ? installed_lookup(text) : text;
}

}  // namespace plumo::stringstorage
