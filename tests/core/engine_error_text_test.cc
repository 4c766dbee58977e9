/*
 * Checks how an error code and the engine's own message become the one line shown to the user.
 * engine_error_text puts together a lead, the code, a meaning for certain codes and the tidied
 * message, while refusal_text has only the lead and the message. Both take a lookup function for
 * translation, so the tests pass in their own and need no installed language.
 */
#include "engine_error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace plumo {
namespace {

TEST(EngineErrorText, theEnginesReasonFollowsTheCode) {
    // A code with a known meaning puts it between the dash and the message, joined by a colon.
    // When the message is empty or blank its separator goes too, so 18 ends after the meaning and
    // 3 ends after the number.
    const struct {
        const char* what;
        std::string code, message, expected;
    } cases[] = {
        {"a full disk, with what the code means", "9", "Write disk cache flush failure index=0",
         "An error occurred: 9 \u2014 Not enough disk space: Write disk cache flush failure index=0"},
        {"a read-only folder", "16", "Download aborted.",
         "An error occurred: 16 \u2014 The file couldn't be created: Download aborted."},
        {"file input and output", "17", "Failed to open the file x, cause: Permission denied",
         "An error occurred: 17 \u2014 The file couldn't be read or written: Failed to open the file x, "
         "cause: Permission denied"},
        {"a folder", "18", "", "An error occurred: 18 \u2014 The folder couldn't be created"},
        {"a checksum mismatch, of which the engine says nothing", "32", "",
         "An error occurred: 32 \u2014 The file doesn't match its checksum"},
        {"any other code: the message alone", "3", "Resource not found",
         "An error occurred: 3 \u2014 Resource not found"},
        {"no message: the code alone", "3", "", "An error occurred: 3"},
        {"blanks only count as none", "3", "  ", "An error occurred: 3"},
        {"a message on one line", "12", "InfoHash abc\nis already registered.\r",
         "An error occurred: 12 \u2014 InfoHash abc is already registered."},
        {"terminal escapes go", "1", "\x1b[31mboom\x1b[0m", "An error occurred: 1 \u2014 boom"},
        {"markup stays as typed (the label shows plain text)", "1", "a <b> & c",
         "An error occurred: 1 \u2014 a <b> & c"},
    };
    for (const auto& [what, code, message, expected] : cases) {
        EXPECT_EQ(engine_error_text(code, message, untranslated), expected) << what;
    }
}

TEST(EngineErrorText, everyPartIsLookedUp) {
    // Stands in for a translation catalogue and hands back a key it doesn't know.
    auto german = [](const char* key) -> const char* {
        if (std::strcmp(key, "An error occurred:") == 0) return "Ein Fehler ist aufgetreten:";
        if (std::strcmp(key, "Not enough disk space") == 0) return "Nicht genug Speicherplatz";
        return key;
    };
    // The lead and the meaning are looked up separately, while the engine's message stays as it
    // came.
    EXPECT_EQ(engine_error_text("9", "flush failure", german),
              "Ein Fehler ist aufgetreten: 9 \u2014 Nicht genug Speicherplatz: flush failure");
    EXPECT_EQ(refusal_text("GID 1 is not found", german), "Ein Fehler ist aufgetreten: GID 1 is not found");
}

}  // namespace
}  // namespace plumo
