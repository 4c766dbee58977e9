/*
 * Converts the preferences' speed limit between its two fields, the entry and the dropdown
 * position, and one stored text. Going in, only digits survive, leading zeros go, and the unit
 * letter is appended; coming back, a text without that shape, or one that starts with 0, gives the
 * default fields. Both directions index the same letter array.
 */
#include "speed_limit_text.h"

#include <algorithm>
#include <iterator>

namespace plumo {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string speed_digits_only(std::string_view text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), is_ascii_digit);
    return digits;
}

std::string speed_limit_text(std::string_view entry_text, unsigned unit_index) {
    std::string number = speed_digits_only(entry_text);
    const std::size_t first = number.find_first_not_of('0');
    // No non-zero digit means an empty entry or zeros only: "007" gives "7", while "" and "000"
    // give "0".
    number = first == std::string::npos ? "0" : number.substr(first);
    // A position past the last letter falls back to K.
    const unsigned index = unit_index < std::size(kSpeedUnitLetters) ? unit_index : 0;
    return number + kSpeedUnitLetters[index];
}

bool is_zero_speed_limit(std::string_view limit) {
    return limit == "0K" || limit == "0M" || limit == "0G";
}

SpeedLimitFields speed_limit_fields(std::string_view stored) {
    // One character cannot hold both a number and a unit.
    if (stored.size() < 2 || stored.front() == '0') return {};
    const std::string_view number = stored.substr(0, stored.size() - 1);
    if (!std::all_of(number.begin(), number.end(), is_ascii_digit)) return {};
    const char* unit = std::find(std::begin(kSpeedUnitLetters), std::end(kSpeedUnitLetters), stored.back());
    if (unit == std::end(kSpeedUnitLetters)) return {};
    return {std::string(number), static_cast<unsigned>(unit - std::begin(kSpeedUnitLetters)), true};
}

}  // namespace plumo
