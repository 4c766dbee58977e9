// How the core asks for the translation of a text it builds for the user: the caller hands in
// its catalogue lookup (the program's gettext), keyed by the English text. The core never
// reaches a catalogue itself, so it stays free of the UI and can be tested with `untranslated`.
#pragma once

#include <functional>

namespace plumo {

using Translate = std::function<const char*(const char*)>;

// The identity lookup: every key stands for itself.
inline const char* untranslated(const char* key) { return key; }

}  // namespace plumo
