/*
 * Finds the percentage by position alone and keeps no state between calls.
 */
#include "aria2c_progress.h"

#include <charconv>

namespace plumo {

std::optional<int> summary_percent(std::string_view text) {
    const std::size_t open = text.find('(');
    const std::size_t percent = text.find('%');
    if (open == std::string_view::npos || percent == std::string_view::npos || percent < open) return std::nullopt;
    const std::string_view digits = text.substr(open + 1, percent - open - 1);
    if (digits.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars accepts a minus sign and stops without error at the first unfit character, so
    // "39.5" yields 39 and only the end check rejects it.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 100) {
        return std::nullopt;
    }
    return value;
}

}  // namespace plumo
