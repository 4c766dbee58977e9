// The list's orders and search without a window: the comparison each order makes, its
// name in plumo.conf, and which downloads a query lets through.
#include "model/download_order.h"
#include "model/download_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace plumo {
namespace {

// Three downloads added in the order a, b, c.
std::vector<SortFields> three() {
    // Within one direction no two keys give the same order: ascending, name gives 2, 1, 3 and size
    // gives 2, 3, 1. A comparison that read the wrong field would therefore show up. Keep that
    // property when changing a figure.
    return {
        {.added = 1, .name_key = "b", .size = 300, .progress = 0.5, .speed = 10},
        {.added = 2, .name_key = "a", .size = 100, .progress = 0.9, .speed = 30},
        {.added = 3, .name_key = "c", .size = 200, .progress = 0.1, .speed = 20},
    };
}

// Answers with the added numbers, which identify the downloads. The fields are taken by value, so
// the caller's vector keeps its order and can be sorted again. The sort is stable, so a comparison
// that left a tie would keep the input order and not an arbitrary one.
std::vector<std::uint64_t> sorted_by(SortOrder order, std::vector<SortFields> fields) {
    std::stable_sort(fields.begin(), fields.end(),
                     [order](const SortFields& a, const SortFields& b) { return compare_for_order(a, b, order) < 0; });
    std::vector<std::uint64_t> added;
    for (const auto& f : fields) added.push_back(f.added);
    return added;
}

TEST(DownloadOrder, eachOrderInBothDirections) {
    struct Case {
        SortOrder order;
        std::vector<std::uint64_t> expected;
    };
    // The flag beside each key is true for descending. Sizes 300, 100, 200 belong to 1, 2, 3, so
    // ascending size gives 2, 3, 1 and descending 1, 3, 2.
    const Case cases[] = {
        {{SortKey::added, true}, {3, 2, 1}},     {{SortKey::added, false}, {1, 2, 3}},
        {{SortKey::name, false}, {2, 1, 3}},     {{SortKey::name, true}, {3, 1, 2}},
        {{SortKey::size, false}, {2, 3, 1}},     {{SortKey::size, true}, {1, 3, 2}},
        {{SortKey::progress, false}, {3, 1, 2}}, {{SortKey::progress, true}, {2, 1, 3}},
        {{SortKey::speed, false}, {1, 3, 2}},    {{SortKey::speed, true}, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted_by(c.order, three()), c.expected) << sort_order_name(c.order);
    }
}

// The added number settles a tie, and the direction doesn't turn that rule around. The input
// stands oldest first, so a comparison that answered 0 for equal sizes would leave 1, 2, 3 and
// fail.
TEST(DownloadOrder, equalFiguresStandNewestFirstInEitherDirection) {
    std::vector<SortFields> same = {{.added = 1, .size = 5}, {.added = 2, .size = 5}, {.added = 3, .size = 5}};
    EXPECT_EQ(sorted_by({SortKey::size, false}, same), (std::vector<std::uint64_t>{3, 2, 1}));
    EXPECT_EQ(sorted_by({SortKey::size, true}, same), (std::vector<std::uint64_t>{3, 2, 1}));
    // A strict weak order: nothing compares before itself, and two apart never compare equal.
    EXPECT_EQ(compare_for_order(same[0], same[0], {SortKey::size, true}), 0);
    // Both names are empty here, so only the added numbers can tell the two apart.
    EXPECT_NE(compare_for_order(same[0], same[1], {SortKey::name, false}), 0);
}

TEST(DownloadOrder, namesRoundTripAndStrangersAreRefused) {
    for (SortKey key : {SortKey::added, SortKey::name, SortKey::size, SortKey::progress, SortKey::speed}) {
        for (bool descending : {true, false}) {
            const SortOrder order{key, descending};
            EXPECT_EQ(sort_order_named(sort_order_name(order)), order) << sort_order_name(order);
        }
    }
    EXPECT_EQ(sort_order_name(SortOrder{}), "added-descending");
    // The whole text has to match, case included: a missing direction, a missing key or one letter
    // too many gives no order at all.
    for (const char* odd : {"", "name", "name-", "names-ascending", "size-descendingx", "speed-up", "-ascending",
                            "NAME-ascending"}) {
        EXPECT_FALSE(sort_order_named(odd).has_value()) << odd;
    }
}

TEST(DownloadSearch, everyWordMustStandInTheNameOrTheAddress) {
    struct Case {
        const char* query;
        bool matches;
    };
    // An empty or blank query yields no words, so no word can fail and everything matches.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"ubuntu", true},
        {"iso ubuntu", true},          // both words, in any order
        {"example.org", true},         // the address
        {"ubuntu example.org", true},  // one word in each
        {"debian", false},
        {"ubuntu debian", false},      // one word missing
        {"UBUNTU", false},             // the caller folds the query
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search_matches(search_words(c.query), "ubuntu-24.04.iso", "https://example.org/ubuntu.iso"),
                  c.matches)
            << '"' << c.query << '"';
    }
    // Tabs and runs of blanks separate words without producing empty ones.
    EXPECT_EQ(search_words("  a\tbc  d "), (std::vector<std::string>{"a", "bc", "d"}));
}

}  // namespace
}  // namespace plumo
