// The orders the download list can be shown in, their names in plumo.conf, and the
// comparison of two downloads by the figures each order looks at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

enum class SortKey { added, name, size, progress, speed };

struct SortOrder {
    SortKey key = SortKey::added;
    bool descending = true;   // the default: newest first
    bool operator==(const SortOrder&) const = default;
};

// The figures of one download an order compares, taken once before a sort.
struct SortFields {
    std::uint64_t added = 0;   // grows with every download added
    std::string name_key;      // a collation key of the shown name
    long long size = 0;        // bytes; 0 while unknown
    double progress = 0.0;     // 0 to 1
    long long speed = 0;       // bytes per second
};

// Negative when `a` stands before `b` in `order`, positive when after; never 0 for two
// downloads added apart, so the order is total and stable: equal figures fall back to the
// newest first.
int compare_for_order(const SortFields& a, const SortFields& b, SortOrder order);

// "added-descending", "name-ascending" and so on; what is no such name is absent.
std::string sort_order_name(SortOrder order);
std::optional<SortOrder> sort_order_named(std::string_view name);

}  // namespace plumo
