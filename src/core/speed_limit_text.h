// The preferences' speed limit as the user edits it: a number in an entry and a unit in a
// dropdown ("KB/s", "MB/s", "GB/s"), stored together as one text such as 500K.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// The unit letters in the dropdown's order.
inline constexpr char kSpeedUnitLetters[] = {'K', 'M', 'G'};

// The decimal digits of `text`, in order; everything else dropped.
std::string speed_digits_only(std::string_view text);

// The stored form of the entry's digits and the dropdown's position: the number without
// leading zeros (an empty entry counts as 0) and the unit letter, such as 50K or 0M.
std::string speed_limit_text(std::string_view entry_text, unsigned unit_index);

// A limit of zero ("0K", "0M", "0G"): no limit at all.
bool is_zero_speed_limit(std::string_view limit);

// How the page opens for a stored limit: a number with a unit letter that does not begin
// with "0" fills the entry and selects its unit; anything else (the default "0" included)
// leaves the entry empty with "KB/s", and the switch cannot be turned on.
struct SpeedLimitFields {
    std::string entry_text;
    unsigned unit_index = 0;
    bool switch_sensitive = false;
};
SpeedLimitFields speed_limit_fields(std::string_view stored);

}  // namespace plumo
