/*
 * Checks the texts shown for a running download: speed, remaining time, percentage, status line
 * and the part of a combined download, as well as the reading of a video downloader's textual
 * report into figures. Most tests walk a table of inputs and expected texts, so a new edge case is
 * one more row. Functions that take a translator are called with `untranslated` for the plain
 * wording, and many of them again with `marked`, which shows the pieces that are looked up in the
 * catalogue.
 */
#include "progress_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace plumo {
namespace {

// A catalogue that marks every text it translates, so a test sees what went through it.
const char* marked(const char* key) {
    // The map is static because the function hands out pointers into its strings, which must
    // outlive the call.
    static const std::map<std::string, std::string> catalogue = {
        {" B/s", " B/s*"},     {" KiB/s", " KiB/s*"},        {" MiB/s", " MiB/s*"},
        {"{number}%", "{number} %*"}, {"remaining", "verbleibend"},
        {"Part {indicator}", "Teil {indicator}"}, {"{done} of {total}", "{done} of* {total}"},
    };
    const auto found = catalogue.find(key);
    // A key without an entry comes back unchanged, so a text the catalogue lacks still appears in
    // its original wording.
    return found == catalogue.end() ? key : found->second.c_str();
}

TEST(ProgressFormat, SpeedTextPicksTheUnitAndRoundsToTwoDecimals) {
    // The unit is chosen from the exact byte count before rounding: 1048575 is one byte short of a
    // MiB, so it stays in KiB and its 1023.999 rounds up to 1024.0 KiB/s. Plain bytes carry no
    // decimals.
    const struct {
        std::uint64_t bytes_per_second;
        const char* expected;
    } cases[] = {
        {0, "0 B/s"},
        {512, "512 B/s"},
        {1023, "1023 B/s"},
        {1024, "1.0 KiB/s"},
        {1536, "1.5 KiB/s"},
        {12646, "12.35 KiB/s"},        // 12.3496... rounds up
        {1048575, "1024.0 KiB/s"},
        {1048576, "1.0 MiB/s"},
        {2621440, "2.5 MiB/s"},
        {1073741824, "1024.0 MiB/s"},  // no larger unit
        {5 * 1048576 + 5000, "5.0 MiB/s"},   // 5.0048
    };
    for (const auto& [speed, expected] : cases) {
        EXPECT_EQ(speed_text(speed, untranslated), expected) << speed;
    }
    EXPECT_EQ(speed_text(1536, marked), "1.5 KiB/s*");
}

TEST(ProgressFormat, TwoDecimalTextIsTheShortestFormWithOneDecimalAtLeast) {
    // The value is rounded to two decimals first and then loses a trailing zero, but never its
    // first decimal: 12.5 goes from 12.50 to 12.5, and 1.999 from 2.00 to 2.0.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {12.0, "12.0"}, {12.5, "12.5"}, {12.35, "12.35"}, {12.349, "12.35"},
        {0.004, "0.0"}, {1.999, "2.0"}, {1023.999, "1024.0"}, {0.1, "0.1"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(two_decimal_text(value), expected) << value;
    }
}

TEST(ProgressFormat, RemainingTimeIsHoursMinutesSecondsWhileMoving) {
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Hours are not carried into days, so 360000
    // seconds give 100:00:00. The speed only decides whether there is a time at all: zero gives
    // the infinity sign, as do an infinite or NaN number of seconds.
    const struct {
        double seconds;
        std::uint64_t speed;
        const char* expected;
    } cases[] = {
        {3725, 1, "01:02:05"},
        {360000, 1, "100:00:00"},
        {492, 2621440, "00:08:12"},
        {59.99, 1, "00:00:59"},   // the fraction is dropped, not rounded
        {-61, 1, "00:01:01"},     // the sign is ignored
        {0, 1, "00:00:00"},
        {3725, 0, "\u221e"},      // not moving: unknown
        {std::numeric_limits<double>::infinity(), 1, "\u221e"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "\u221e"},
    };
    for (const auto& [seconds, speed, expected] : cases) {
        EXPECT_EQ(remaining_time_text(seconds, speed), expected) << seconds << " at " << speed;
    }
}

TEST(ProgressFormat, PercentageRoundsHalvesToTheEvenNeighbour) {
    // An exact half goes to the even neighbour, so 2.5 becomes 2 but 3.5 becomes 4. The halves
    // used here are exact in binary, so they are real ties, while 12.51 lies past the half and
    // rounds up to 13.
    const struct {
        double progress;
        const char* expected;
    } cases[] = {
        {0, "0%"},    {2.5, "2%"},   {3.5, "4%"},   {12.5, "12%"}, {13.5, "14%"},
        {12.51, "13%"}, {99.4, "99%"}, {99.5, "100%"}, {100, "100%"}, {0.49, "0%"},
    };
    for (const auto& [progress, expected] : cases) {
        EXPECT_EQ(percentage_text(progress, untranslated), expected) << progress;
    }
    EXPECT_EQ(percentage_text(45.3, marked), "45 %*");
}

TEST(ProgressFormat, StatusLineJoinsTheFigures) {
    EXPECT_EQ(status_line("100.00 MiB", speed_text(2621440, untranslated),
                          remaining_time_text(492, 2621440), untranslated),
              "100.00 MiB  \u00b7  2.5 MiB/s  \u00b7  00:08:12 remaining");
    // Only the word for the remaining time is translated here. Size, speed and time arrive as
    // finished texts and pass through as they are, so the speed keeps the single mark it came
    // with.
    EXPECT_EQ(status_line("S", "1 B/s*", "\u221e", marked),
              "S  \u00b7  1 B/s*  \u00b7  \u221e verbleibend");
}

TEST(ProgressFormat, CombinedDownloadsNameTheirPart) {
    // The stage counts from zero and the text from one. The prefix ends with the separator, so a
    // status text can follow it directly.
    const struct {
        int stage;
        const char* expected;
    } cases[] = {
        {0, "Part 1 / 2  \u00b7  "},
        {1, "Part 2 / 2  \u00b7  "},
    };
    for (const auto& [stage, expected] : cases) {
        EXPECT_EQ(combined_part_prefix(stage, untranslated), expected) << stage;
    }
    EXPECT_EQ(combined_part_prefix(1, marked), "Teil 2 / 2  \u00b7  ");
}

TEST(ProgressFormat, TheSecondPartBeginsWhenProgressDropsByMoreThanHalf) {
    // The drop is measured in percentage points, not as a ratio: 60.0 to 9.9 is 50.1 points and
    // starts the second part, 60.0 to 10.0 is exactly 50 and does not. Stage 1 is the last one, so
    // even a fall from 100 to 0 leaves it at 1.
    const struct {
        int stage;
        double previous;
        double progress;
        int expected;
    } cases[] = {
        {0, 100.0, 0.4, 1}, {0, 60.0, 9.9, 1}, {0, 60.0, 10.0, 0},
        {0, 10.0, 20.0, 0}, {1, 5.0, 50.0, 1}, {1, 100.0, 0.0, 1},
    };
    for (const auto& [stage, previous, progress, expected] : cases) {
        EXPECT_EQ(video_stage_after(stage, previous, progress), expected)
            << previous << " -> " << progress;
    }
}

TEST(ProgressFormat, VideoReportsBecomeFigures) {
    const std::optional<std::string> none;
    // The rows fix how far reading gets before it stops. Without a speed or percent text,
    // everything stays empty. A percentage that is no number leaves both texts but no progress,
    // and the speed stays 0 although 1.00MiB/s could be read. A speed without a figure still
    // leaves the progress, but no remaining time. An unknown unit stops nothing: the speed is 0
    // and the time is kept. Figures are scaled by powers of 1024, so 1.50MiB/s is 1.5 * 1048576 =
    // 1572864.
    const struct {
        const char* what;
        VideoReportTexts report;
        std::string speed;
        std::string percentage;
        std::optional<double> progress;
        std::uint64_t bytes_per_second;
        std::string remaining;
    } cases[] = {
        {"MiB with padding", {" 45.3%", "  1.50MiB/s", "00:12"},
         "1.50 MiB/s", "45.3%", 45.3, 1572864, "00:12"},
        {"bytes", {"100.0%", "512B/s", "00:00"}, "512 B/s", "100.0%", 100.0, 512, "00:00"},
        {"KiB", {"0.4%", "10.00KiB/s", "01:02"}, "10.00 KiB/s", "0.4%", 0.4, 10240, "01:02"},
        {"GiB", {"7%", "1.0GiB/s", "00:01"}, "1.0 GiB/s", "7%", 7.0, 1073741824, "00:01"},
        {"colour codes", {"\x1b[0;94m 12.5%\x1b[0m", "\x1b[0;32m2.00MiB/s\x1b[0m",
                          "\x1b[0;33m00:05\x1b[0m"},
         "2.00 MiB/s", "12.5%", 12.5, 2097152, "00:05"},
        {"unknown unit keeps speed 0", {"5%", "3TiB/s", "00:09"},
         "3 TiB/s", "5%", 5.0, 0, "00:09"},
        {"speed without figure stops there", {"5%", "Unknown B/s", "00:09"},
         "UnknownB/s", "5%", 5.0, 0, "\u221e"},
        {"percent not a number stops there", {"N/A%", "1.00MiB/s", "00:09"},
         "1.00 MiB/s", "N/A%", std::nullopt, 0, "\u221e"},
        {"no speed in the report", {"5%", none, "00:09"}, "", "", std::nullopt, 0, "\u221e"},
        {"no percent in the report", {none, "1.00MiB/s", "00:09"},
         "", "", std::nullopt, 0, "\u221e"},
        {"no remaining time", {"5%", "1.00MiB/s", none}, "1.00 MiB/s", "5%", 5.0, 1048576,
         "\u221e"},
        {"ampersand escaped", {"5%", "1B/s", "a & b"}, "1 B/s", "5%", 5.0, 1, "a &amp; b"},
    };
    for (const auto& [what, report, speed, percentage, progress, bytes, remaining] : cases) {
        const VideoReportFigures figures = read_video_report(report, untranslated);
        EXPECT_EQ(figures.speed_text, speed) << what;
        EXPECT_EQ(figures.percentage_text, percentage) << what;
        EXPECT_EQ(figures.progress, progress) << what;
        EXPECT_EQ(figures.bytes_per_second, bytes) << what;
        EXPECT_EQ(figures.remaining_text, remaining) << what;
    }
    // The reported figure keeps its decimal here, unlike in percentage_text, which turns 45.3 into
    // 45; only the pattern around it is translated.
    EXPECT_EQ(read_video_report({"45.3%", "1MiB/s", "1"}, marked).percentage_text, "45.3 %*");
}

TEST(ProgressFormat, DoneOfTotalAndThePausedLineNameTheirFigures) {
    EXPECT_EQ(done_of_total_text("1.20 GiB", "4.00 GiB", untranslated), "1.20 GiB of 4.00 GiB");
    // The translation replaces the whole pattern, so a language may place the two sizes as it
    // needs.
    EXPECT_EQ(done_of_total_text("0.00 B", "10.00 MiB", marked), "0.00 B of* 10.00 MiB");
    EXPECT_EQ(paused_status_line("1.20 GiB of 4.00 GiB", untranslated), "1.20 GiB of 4.00 GiB  \u00b7  Paused");
    // With no figures to show, the separator is dropped as well.
    EXPECT_EQ(paused_status_line("", untranslated), "Paused");
}

}  // namespace
}  // namespace plumo
