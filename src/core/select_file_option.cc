/*
 * Converts between a set of file numbers and its compact text with ranges, in both directions.
 * Writing tidies up its input, while reading refuses the whole text at the first item that does
 * not fit.
 */
#include "select_file_option.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace plumo {

std::string select_file_option(std::vector<int> chosen) {
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    // Relies on the sorting above: {-2, 0, 3} is cut up to the first number that is at least 1,
    // leaving {3}.
    chosen.erase(chosen.begin(), std::lower_bound(chosen.begin(), chosen.end(), 1));
    std::string text;
    for (std::size_t i = 0; i < chosen.size();) {
        // last moves to the end of the run that starts at i: {1, 3, 4, 5} gives "1", then "3-5".
        std::size_t last = i;
        while (last + 1 < chosen.size() && chosen[last + 1] == chosen[last] + 1) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(chosen[i]);
        if (last > i) text += "-" + std::to_string(chosen[last]);
        i = last + 1;
    }
    return text;
}

std::optional<std::vector<int>> parse_select_file_option(std::string_view text, int file_count) {
    if (text.empty()) return std::nullopt;
    const auto number = [file_count](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The digits must be used up entirely, so "3x", an empty piece and a number too large for
        // int are all refused.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        if (value < 1 || value > file_count) return std::nullopt;
        return value;
    };
    std::set<int> numbers;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const std::optional<int> first = number(item.substr(0, dash));
        const std::optional<int> last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        // A reversed range such as "5-3" is refused. So is "1,", whose last item is empty.
        if (!first || !last || *last < *first) return std::nullopt;
        for (int n = *first; n <= *last; ++n) numbers.insert(n);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return std::vector<int>(numbers.begin(), numbers.end());
}

}  // namespace plumo
