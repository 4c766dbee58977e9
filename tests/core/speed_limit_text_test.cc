/*
 * Checks the round trip between a typed speed limit and its stored text: filtering the typed
 * characters, joining digits and a unit index into text such as "5M", and splitting stored text
 * back into entry fields. Unit indexes 0, 1 and 2 stand for K, M and G in both directions.
 */
#include "speed_limit_text.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

TEST(SpeedEntry, keepsOnlyTheDigitsInTheirOrder) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"12a3", "123"}, {"123", "123"}, {"", ""}, {"abc", ""}, {" 4 5 ", "45"},
        {"-7", "7"},     {"1.5", "15"},  {"٣4", "4"},  // digits of other scripts are not decimal digits here
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(speed_digits_only(typed), kept) << typed;
}

// An entry with nothing left after its leading zeros becomes "0" plus the unit, and an index
// outside the three units falls back to K, as 9 does here.
TEST(SpeedEntry, formsTheStoredLimitWithoutLeadingZeros) {
    const struct {
        const char* entry;
        unsigned unit;
        const char* stored;
    } cases[] = {
        {"0050", 0, "50K"}, {"", 1, "0M"},   {"000", 2, "0G"}, {"5", 1, "5M"},
        {"1500", 0, "1500K"}, {"7", 2, "7G"}, {"12", 9, "12K"},
    };
    for (const auto& [entry, unit, stored] : cases) {
        EXPECT_EQ(speed_limit_text(entry, unit), stored) << entry << " unit " << unit;
    }
    for (const char* zero : {"0K", "0M", "0G"}) EXPECT_TRUE(is_zero_speed_limit(zero)) << zero;
    // A zero limit needs both the digit and a unit, so a bare "0" is not one. "10M" guards against
    // a test that looks only at the ending "0M".
    for (const char* limit : {"50K", "0", "10M", ""}) EXPECT_FALSE(is_zero_speed_limit(limit)) << limit;
}

// Zero, unitless and malformed texts all open as an empty entry with unit 0 and an insensitive
// switch. Even "0M" loses its M.
TEST(SpeedEntry, aStoredLimitOpensWithItsNumberAndUnit) {
    const struct {
        const char* stored;
        const char* entry;
        unsigned unit;
        bool sensitive;
    } cases[] = {
        {"2M", "2", 1, true},    {"500K", "500", 0, true}, {"3G", "3", 2, true},
        {"0", "", 0, false},     {"0M", "", 0, false},     {"", "", 0, false},
        {"12", "", 0, false},    {"5x", "", 0, false},     {"1a5K", "", 0, false},
    };
    for (const auto& [stored, entry, unit, sensitive] : cases) {
        SCOPED_TRACE(stored);
        const SpeedLimitFields fields = speed_limit_fields(stored);
        EXPECT_EQ(fields.entry_text, entry);
        EXPECT_EQ(fields.unit_index, unit);
        EXPECT_EQ(fields.switch_sensitive, sensitive);
    }
}

}  // namespace
}  // namespace plumo
