// Outside names made to show what they are: the characters that reorder or hide text go,
// controls become "_", bytes that are no UTF-8 become U+FFFD; and the file name a server's
// Content-Disposition header or its address gives, read and undisguised.
#include "served_file_name.h"
#include "undisguised_name.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace plumo {
namespace {

TEST(UndisguisedName, DropsWhatReordersOrHidesTextAndKeepsTheRest) {
    const struct {
        const char* what;
        std::string name;
        std::string expected;
    } cases[] = {
        {"right-to-left override hides .exe", "invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"every bidirectional control",
         "a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u202Ei\u2066j\u2067k\u2068l\u2069m", "abcdefghijklm"},
        {"zero-width space, word joiner, invisible operators", "x\u200By\u2060z\u2061\u2062\u2063\u2064.pdf", "xyz.pdf"},
        {"soft hyphen and byte order mark", "\uFEFFre\u00ADport.txt", "report.txt"},
        {"deprecated format controls and annotations", "a\u206Ab\u206Fc\uFFF9d\uFFFBe", "abcde"},
        {"Mongolian vowel separator", "a\u180Eb", "ab"},
        {"tag characters hide text", "photo\U000E0065\U000E0078\U000E0065.jpg", "photo.jpg"},
        {"musical and shorthand format controls", "a\U0001D173b\U0001BCA0c", "abc"},
        {"controls become _", std::string("tab\there\nnew\rline\x7f") + "\u0085\u009b\u2028\u2029",
         "tab_here_new_line_____"},
        {"NUL becomes _", std::string("a\0b", 3), "a_b"},
        {"terminal escape sequences go whole", "\x1b[31mred\x1b[0m.mp4", "red.mp4"},
        {"a lone ESC is a control", "a\x1b" "7b", "a_7b"},
        {"joiners stay: Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"joiners stay: emoji sequence", "\U0001F469\u200D\U0001F4BB.png", "\U0001F469\u200D\U0001F4BB.png"},
        {"right-to-left text itself stays", "\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
        {"variation selectors and combining marks stay", "\u2764\uFE0Fe\u0301", "\u2764\uFE0Fe\u0301"},
        {"a stray continuation byte", "a\x80" "b", "a\uFFFD" "b"},
        {"a cut sequence at the end", "name\xE2\x80", "name\uFFFD\uFFFD"},
        {"an overlong slash is no slash", "a\xC0\xAF" "b", "a\uFFFD\uFFFD" "b"},
        {"an encoded surrogate", "a\xED\xA0\x80" "b", "a\uFFFD\uFFFD\uFFFD" "b"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80", "a\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"Latin-1 bytes", "caf\xE9.txt", "caf\uFFFD.txt"},
        {"plain text unchanged", "Tom & Jerry (2024) [1080p].mkv", "Tom & Jerry (2024) [1080p].mkv"},
        {"empty", "", ""},
    };
    for (const auto& [what, name, expected] : cases) {
        const std::string cleaned = undisguised_name(name);
        EXPECT_EQ(cleaned, expected) << what;
        EXPECT_TRUE(g_utf8_validate(cleaned.data(), static_cast<gssize>(cleaned.size()), nullptr)) << what;
        EXPECT_EQ(undisguised_name(cleaned), cleaned) << what << ": a second pass changes nothing";
    }
}

TEST(ContentDispositionFileName, ReadsTheServersNameUndisguised) {
    const struct {
        std::string header;
        std::string expected;
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=report.pdf", "report.pdf"},
        {"inline;filename=\"a \\\"quoted\\\" name.txt\"", "a \"quoted\" name.txt"},
        {"attachment; FILENAME=\"upper.txt\"", "upper.txt"},
        {"attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe", "invoicefdp.exe"},
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''na%C3%AFve.txt", "na\u00EFve.txt"},
        {"attachment; filename*=iso-8859-1'en'caf%E9.txt", "caf\u00E9.txt"},
        {"attachment; filename*=KOI8-R''x.txt; filename=\"y.txt\"", "y.txt"},
        {"attachment; filename=\"invoice\u202Efdp.exe\"", "invoicefdp.exe"},
        {"attachment; filename=\"caf\xE9.txt\"", "caf\u00E9.txt"},
        {"attachment; filename=\"../../.bashrc\"", ".bashrc"},
        {"attachment; filename=\"C:\\\\Windows\\\\evil.dll\"", "evil.dll"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\".\u200B.\"", ""},
        {"attachment; filename=\"\u202E\"", ""},
        {"attachment; filename=\"  \"", ""},
        {"attachment", ""},
        {"", ""},
        {"attachment; filename*=UTF-8''%ZZ%41.txt", "%ZZA.txt"},
        {"attachment; filename=\"new\tline.txt\"", "new_line.txt"},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(content_disposition_file_name(header), expected) << header;
    }
}

TEST(UndisguisedAddressFileName, NamesOnlyWhatTheEngineWouldTakeDisguised) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://host/files/invoice%E2%80%AEfdp.exe", "invoicefdp.exe"},
        {"https://host/a/x%E2%80%8By.pdf?name=%E2%80%AE#frag%E2%80%AE", "xy.pdf"},
        {"http://host/plain.iso", ""},                      // the engine's own name is fine
        {"http://host/with%20blank.iso", ""},
        {"http://host/%E2%80%AE", ""},                      // nothing visible is left
        {"http://host/a%2F%E2%80%AEb", "a_b"},              // an encoded separator
        {"http://host/caf%E9%E2%80%AE.txt", ""},            // no UTF-8: the engine escapes it
        {"http://host/dir/", ""},
        {"http://host", ""},
        {"http://host?q=%E2%80%AE", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(undisguised_address_file_name(url), expected) << url;
}

}  // namespace
}  // namespace plumo
