/*
 * Checks that fill_lines puts as many words on each line as the width allows, counts characters,
 * not bytes, and never splits a word.
 */
#include "line_fill.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

TEST(FillLines, BreaksGreedilyBetweenWordsAtTheWidth) {
    // 24 + 1 + 25 characters make exactly 50, the widest line that must stay whole.
    const std::string fifty = std::string(24, 'a') + " " + std::string(25, 'b');
    // A byte count would break this text after the x's.
    const std::string umlauts = std::string(20, 'x') + " " + "\u00fc\u00fc\u00fc\u00fc\u00fc" +
                                std::string(24, 'y');  // 50 characters, 55 bytes
    struct Case {
        const char* label;
        std::string text;
        std::size_t width;
        std::string expected;
    };
    // The exit text's first line, up to "and", is exactly 50 characters long. The shutdown text
    // breaks after 48, because " Cancel" would make it 55.
    const Case cases[] = {
        {"shutdown countdown",
         "Plumo is about to shut down your computer. Press Cancel to cancel and disable.", 50,
         "Plumo is about to shut down your computer. Press\nCancel to cancel and disable."},
        {"exit countdown", "Plumo is about to quit. Press Cancel to cancel and disable.", 50,
         "Plumo is about to quit. Press Cancel to cancel and\ndisable."},
        {"exactly the width stays on one line", fifty, 50, fifty},
        {"one character more breaks", fifty + "b", 50,
         std::string(24, 'a') + "\n" + std::string(26, 'b')},
        {"characters are counted, not bytes", umlauts, 50, umlauts},
        {"a word longer than the width stands alone", "go " + std::string(60, 'w') + " on", 50,
         "go\n" + std::string(60, 'w') + "\non"},
        {"runs of spaces count as one", "one   two  three", 9, "one two\nthree"},
        {"several breaks", "aa bb cc dd ee", 5, "aa bb\ncc dd\nee"},
        {"nothing to fill", "", 50, ""},
    };
    for (const auto& [label, text, width, expected] : cases) {
        // A break takes the place of the space, so no line ends or starts with one.
        EXPECT_EQ(fill_lines(text, width), expected) << label;
    }
}

}  // namespace
}  // namespace plumo
