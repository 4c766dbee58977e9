// Filling a "{name}" placeholder of a translated text with its value.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// `text` with its first `key` (such as "{reason}") replaced by `value`; as it was when the
// text has no such placeholder (a translation that left it out).
std::string with_placeholder(std::string text, std::string_view key, std::string_view value);

}  // namespace plumo
