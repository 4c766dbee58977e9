// The percentage in aria2c's progress summary, such as
// "[#2089b0 400KiB/1.0MiB(39%) CN:1 DL:115KiB ETA:5s]": the characters between the first "("
// and the first "%" of the text, when they are a whole number.
#pragma once

#include <optional>
#include <string_view>

namespace plumo {

// Nothing when the text lacks "(" or "%", the "%" comes first, or what lies between is not a
// whole number of at most 100.
std::optional<int> summary_percent(std::string_view text);

}  // namespace plumo
