// The locale name (such as de_DE) of a Windows language identifier, the number that
// GetUserDefaultUILanguage answers. Plain data, so it is the same on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plumo {

// The locale name of `language_id`. An identifier that the table does not know is taken by
// its primary language with the default sublanguage (0x4807 as 0x0407, de_DE); nothing when
// that is unknown too.
std::optional<std::string> windows_locale_name(std::uint16_t language_id);

}  // namespace plumo
