/*
 * Fills one placeholder per call and never searches the inserted value for more.
 */
#include "placeholder_text.h"

namespace plumo {

std::string with_placeholder(std::string text, std::string_view key, std::string_view value) {
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

}  // namespace plumo
