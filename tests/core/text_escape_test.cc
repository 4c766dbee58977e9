/*
 * Checks two text helpers with tables of inputs and exact results. The first strips terminal
 * control sequences and then escapes ampersands; the second turns a byte rate and task counts into
 * one line of text. The speed text takes its unit through a translation function passed in, so the
 * tests can run it with untranslated keys and with a small catalogue.
 */
#include "text_escape.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace plumo {
namespace {

// Sequences go before ampersands are escaped: in "\x1b[&m&" the first ampersand vanishes with its
// sequence and the second becomes "&amp;". An incomplete sequence stays as it is.
TEST(EscapeSpecialCharacters, RemovesTerminalSequencesAndEscapesAmpersands) {
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"colour then ampersand", "\x1b[31mError & Co", "Error &amp; Co"},
        {"reset at the end", "done\x1b[0m", "done"},
        {"several parameters", "\x1b[0;94m 45.3%\x1b[0m", " 45.3%"},
        {"private parameter and intermediate", "a\x1b[?25lb\x1b[1 qc", "abc"},
        {"two-character sequences", "\x1b@x\x1bMy\x1b_z\x1bPw", "xyzw"},
        {"digits after ESC are no sequence", "\x1b" "7x", "\x1b" "7x"},
        {"'\\' and 'Z' end the single-character range", "\x1b\\a\x1bZb", "ab"},
        {"lower case after ESC is no sequence", "\x1b" "abc", "\x1b" "abc"},
        {"unfinished control sequence stays", "\x1b[12", "\x1b[12"},
        {"ESC alone at the end stays", "end\x1b", "end\x1b"},
        {"ampersand inside a sequence goes with it", "\x1b[&m&", "&amp;"},
        {"markup characters are left alone", "<b>\"'x'\"</b>", "<b>\"'x'\"</b>"},
        {"existing entity escaped again", "&amp;", "&amp;amp;"},
        {"non-ASCII kept", "Gr\u00fc\u00dfe \u2192 \u65e5", "Gr\u00fc\u00dfe \u2192 \u65e5"},
        {"empty", "", ""},
    };
    for (const auto& [what, input, expected] : cases) {
        EXPECT_EQ(escape_special_characters(input), expected) << what;
    }
}

// The catalogue is static so that the returned pointers outlive the call. An unknown key comes
// back unchanged.
const char* german(const char* key) {
    static const std::map<std::string, std::string> catalogue = {
        {" B/s", " B/s"}, {" KiB/s", " KiB/s"}, {" MiB/s", " MiB/s"}};
    const auto found = catalogue.find(key);
    return found == catalogue.end() ? key : found->second.c_str();
}

// The count appears when there is at least one task. Units change at 1024: 1023 stays in bytes,
// 1280 / 1024 gives 1.25, and whole values keep one decimal, as in 2.0.
TEST(TotalSpeedText, ShowsTheSumAndHowManyTasksAreComplete) {
    const struct {
        std::uint64_t total;
        std::size_t completed;
        std::size_t tasks;
        const char* expected;
    } cases[] = {
        {1536, 1, 3, "1.5 KiB/s  \u00b7  1/3"},
        {0, 0, 0, "0 B/s"},
        {1048576, 0, 0, "1.0 MiB/s"},
        {0, 2, 2, "0 B/s  \u00b7  2/2"},
        {1023, 0, 1, "1023 B/s  \u00b7  0/1"},
        {1024, 0, 0, "1.0 KiB/s"},
        {1280, 0, 0, "1.25 KiB/s"},
        {2097152, 0, 0, "2.0 MiB/s"},
    };
    for (const auto& [total, completed, tasks, expected] : cases) {
        EXPECT_EQ(total_speed_text(total, completed, tasks, untranslated), expected) << total;
    }
    // 1572864 / 1048576 is 1.5, so the MiB unit is looked up.
    EXPECT_EQ(total_speed_text(1572864, 0, 1, german), "1.5 MiB/s  \u00b7  0/1");
}

}  // namespace
}  // namespace plumo
