// The one translation lookup every shown text goes through. The lookup happens when a text
// is shown, with its English text as the key.
#pragma once

#include <functional>
#include <string>

namespace plumo::stringstorage {

using Lookup = std::function<const char*(const char*)>;

// Installs a catalogue's lookup (the Windows entry loads its own catalogue).
void setstrings_win(Lookup lookup);
// Installs the process's default gettext lookup for the domain "plumo".
void setstrings_linux();
const char* gettext(const char* text);

}  // namespace plumo::stringstorage
