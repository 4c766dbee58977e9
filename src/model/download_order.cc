/*
 * Compares two downloads by one figure and falls back to their age on a tie, and turns orders into
 * names and back through one table. Both name functions read that table, so a key added to it is
 * written and read alike.
 */
#include "model/download_order.h"

namespace plumo {

namespace {

template <typename Value>
int three_way(const Value& a, const Value& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr struct {
    SortKey key;
    const char* name;
} kKeyNames[] = {
    {SortKey::added, "added"},       {SortKey::name, "name"},   {SortKey::size, "size"},
    {SortKey::progress, "progress"}, {SortKey::speed, "speed"},
};

}  // namespace

int compare_for_order(const SortFields& a, const SortFields& b, SortOrder order) {
    int by_key = 0;
    switch (order.key) {
        case SortKey::added: break;
        case SortKey::name: by_key = a.name_key.compare(b.name_key); break;
        case SortKey::size: by_key = three_way(a.size, b.size); break;
        case SortKey::progress: by_key = three_way(a.progress, b.progress); break;
        case SortKey::speed: by_key = three_way(a.speed, b.speed); break;
    }
    // string::compare may return a number of any size; cut to -1, 0 or 1, it can be negated below
    // without overflow.
    by_key = by_key < 0 ? -1 : (by_key > 0 ? 1 : 0);
    if (by_key != 0) return order.descending ? -by_key : by_key;
    // Also decides the added key itself, whose by_key stays 0. With equal sizes and added 3
    // against 5, by_age is -1 and the result 1: the newer one stands first in either direction.
    const int by_age = three_way(a.added, b.added);
    // Added ascending is oldest first; every other tie goes newest first.
    return order.key == SortKey::added && !order.descending ? by_age : -by_age;
}

std::string sort_order_name(SortOrder order) {
    for (const auto& entry : kKeyNames) {
        if (entry.key == order.key) return std::string(entry.name) + (order.descending ? "-descending" : "-ascending");
    }
    return "added-descending";
}

std::optional<SortOrder> sort_order_named(std::string_view name) {
    for (const auto& entry : kKeyNames) {
        const std::string_view key = entry.name;
        // "size-ascending" matches "size" and leaves "-ascending"; a bare "size" leaves nothing
        // and ends as nullopt.
        if (name.substr(0, key.size()) != key) continue;
        const std::string_view direction = name.substr(key.size());
        if (direction == "-descending") return SortOrder{entry.key, true};
        if (direction == "-ascending") return SortOrder{entry.key, false};
    }
    return std::nullopt;
}

}  // namespace plumo
