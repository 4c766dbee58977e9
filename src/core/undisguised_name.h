// Names that come from outside (file names a server or a torrent gives, video titles) made
// to show what they are: nothing in them may reorder, hide or break the text around it.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// `name` with terminal escape sequences removed; the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) and the other invisible format characters
// (soft hyphen, zero-width space, word joiner and the invisible operators, the byte order
// mark, the deprecated format controls, interlinear annotation marks, tag characters, ...)
// dropped; the remaining control characters (C0, DEL, C1, the line and paragraph separators)
// each replaced by "_"; and every byte that is not part of a valid UTF-8 sequence replaced by
// U+FFFD. The zero-width joiner and non-joiner stay: they move and hide nothing, and words of
// several scripts and emoji sequences need them.
std::string undisguised_name(std::string_view name);

}  // namespace plumo
