// The Windows language identifiers and the catalogues they lead to.
#include "mo_catalogue.h"
#include "sandbox.h"
#include "windows_language.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks the path from a Windows language identifier to a translated text: windows_locale_name
// turns the number into a locale name, find_catalogue looks for a catalogue under that name, and
// MoCatalogue parses the bytes and answers lookups. The parser tests build their input in memory
// with mo_bytes and then damage or byte-swap single words of it, so they depend on its exact
// offsets. The last test uses the German catalogue from the build tree instead, which must have
// been built before the test runs.
TEST(WindowsLanguage, KnownIdentifiersGiveTheirLocaleNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0407, "de_DE"}, {0x0807, "de_CH"}, {0x0c07, "de_AT"}, {0x0409, "en_US"}, {0x0809, "en_GB"},
        {0x040c, "fr_FR"}, {0x0c0c, "fr_CA"}, {0x0410, "it_IT"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"},
        {0x0411, "ja_JP"}, {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0004, "zh_CN"}, {0x0c0a, "es_ES"},
        {0x080a, "es_MX"}, {0x0419, "ru_RU"}, {0x0415, "pl_PL"}, {0x041f, "tr_TR"}, {0x0401, "ar_SA"},
        {0x0414, "nb_NO"}, {0x0814, "nn_NO"}, {0x0422, "uk_UA"}, {0x7c04, "zh_TW"},
    };
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(windows_locale_name(id), std::optional<std::string>(name));
    }
}

// An identifier holds the language in its low ten bits and the sublanguage above them. 0x4807 is
// language 0x07 with sublanguage 18, and 0x7c09 is language 0x09 with sublanguage 31, so only the
// low part can decide the answer.
TEST(WindowsLanguage, AnUnknownSublanguageFallsBackToItsLanguage) {
    // German with a sublanguage the table does not have.
    EXPECT_EQ(windows_locale_name(0x4807), std::optional<std::string>("de_DE"));
    EXPECT_EQ(windows_locale_name(0x7c09), std::optional<std::string>("en_US"));
}

TEST(WindowsLanguage, NeutralAndUnknownLanguagesHaveNoName) {
    EXPECT_EQ(windows_locale_name(0x0000), std::nullopt);
    EXPECT_EQ(windows_locale_name(0x0400), std::nullopt);  // the user's default, no language
    // Here the language bits themselves are unknown (0x3ff), so there is no language to fall back
    // to; 0xffff has the same bits with sublanguage 63.
    EXPECT_EQ(windows_locale_name(0x03ff), std::nullopt);
    EXPECT_EQ(windows_locale_name(0xffff), std::nullopt);
}

// A little-endian .mo file of these pairs, laid out as msgfmt does.
std::string mo_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Writes the lowest byte first by shifting, so the result doesn't depend on the byte order of
    // the machine.
    auto put = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
    // The header is seven words, 28 bytes, and each table row is a length and an offset, 8 bytes.
    // With one entry the translations table starts at 36 and the strings at 44.
    const std::uint32_t originals = 28, translations = originals + 8 * count;
    std::uint32_t data = translations + 8 * count;
    std::string head, tables_o, tables_t, strings;
    for (const auto& [original, translation] : entries) {
        put(tables_o, static_cast<std::uint32_t>(original.size()));
        // Offsets count from the start of the file, so this must be taken before the string is
        // appended. The length leaves out the terminating NUL.
        put(tables_o, data + static_cast<std::uint32_t>(strings.size()));
        strings += original + '\0';
    }
    // A second pass puts all translations after all originals; the entries stay in the caller's
    // order in both tables, which keeps row n of one paired with row n of the other.
    for (const auto& [original, translation] : entries) {
        put(tables_t, static_cast<std::uint32_t>(translation.size()));
        put(tables_t, data + static_cast<std::uint32_t>(strings.size()));
        strings += translation + '\0';
    }
    put(head, 0x950412de);
    put(head, 0);
    put(head, count);
    put(head, originals);
    put(head, translations);
    // The last two words are the size and offset of the optional hash table; zero means there is
    // none.
    put(head, 0);
    put(head, 0);
    return head + tables_o + tables_t + strings;
}

TEST(MoCatalogue, LooksUpTranslationsAndLeavesOtherTextsAlone) {
    std::string error;
    auto catalogue = MoCatalogue::parse(
        mo_bytes({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                  {"Show", "Anzeigen"},
                  {std::string("menu\x04Quit"), "Beenden (Menü)"},
                  {std::string("file\0files", 10), std::string("Datei\0Dateien", 13)},
                  {"Untranslated", ""}}),
        &error);
    ASSERT_TRUE(catalogue) << error;
    EXPECT_STREQ(catalogue->lookup("Show"), "Anzeigen");
    // A plural entry holds both forms with a NUL between them, hence the explicit lengths 10 and
    // 13 above. It is found by its singular and gives the first form.
    EXPECT_STREQ(catalogue->lookup("file"), "Datei");
    // An empty translation counts as missing, so the original text comes back.
    EXPECT_STREQ(catalogue->lookup("Untranslated"), "Untranslated");
    EXPECT_STREQ(catalogue->lookup("Quit"), "Quit");  // only with its context
    EXPECT_STREQ(catalogue->lookup(""), "");          // the header is no translation
    EXPECT_STREQ(catalogue->lookup("Unknown"), "Unknown");
}

TEST(MoCatalogue, DamagedFilesGiveNoCatalogue) {
    const std::string good = mo_bytes({{"Show", "Anzeigen"}, {"Quit", "Beenden"}});
    // Overwrites one little-endian word in a copy. With two entries the first original's length is
    // at 28 and its offset at 32; the strings start at 60.
    auto with_word = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 20)},
        {"wrong magic", with_word(0, 0x12345678)},
        {"future revision", with_word(4, 0x00020000)},
        {"huge count", with_word(8, 0xffffffff)},
        {"table beyond the end", with_word(12, 0xfffffff0)},
        {"string beyond the end", with_word(28 + 4, 0xfffffff0)},
        {"string length beyond the end", with_word(28, 0x7fffffff)},
        {"cut in the strings", good.substr(0, good.size() - 3)},
        {"no terminating NUL", with_word(28, 5)},
    };
    // In the last case "Show" starts at 60 with length 5, so its terminator is expected at 65,
    // where the "Q" of "Quit" stands.
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Fresh for each case, so a message left by an earlier one can't satisfy the check below.
        std::string error;
        EXPECT_FALSE(MoCatalogue::parse(bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(MoCatalogue, BigEndianFilesAreRead) {
    // One entry gives 28 header bytes and two rows of 8, so the words end at 44; the strings after
    // them have no byte order and stay as they are.
    std::string bytes = mo_bytes({{"Show", "Anzeigen"}});
    // Every header and table word turned around.
    for (std::size_t offset = 0; offset < 28 + 16; offset += 4) std::swap(bytes[offset], bytes[offset + 3]), std::swap(bytes[offset + 1], bytes[offset + 2]);
    auto catalogue = MoCatalogue::parse(bytes, nullptr);
    ASSERT_TRUE(catalogue);
    EXPECT_STREQ(catalogue->lookup("Show"), "Anzeigen");
}

TEST(MoCatalogue, TheProgramsGermanCatalogueIsFoundForAGermanWindows) {
    // The catalogue as the build makes it, in the layout the Windows program ships it in.
    TempDir dir;
    const fs::path built = test::build_root() / "po" / "de" / "LC_MESSAGES" / "plumo.mo";
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::create_directories(dir.path() / "locale" / "de" / "LC_MESSAGES");
    fs::copy_file(built, dir.path() / "locale" / "de" / "LC_MESSAGES" / "plumo.mo");

    // 0x0c07 is de_AT while the folder is named "de", so the search has to drop the territory to
    // succeed.
    auto german = find_catalogue(dir.path() / "locale", *windows_locale_name(0x0c07), "plumo");
    ASSERT_TRUE(german);
    EXPECT_STREQ(german->lookup("Show"), "Anzeigen");
    // A language without a catalogue stays in English.
    EXPECT_FALSE(find_catalogue(dir.path() / "locale", *windows_locale_name(0x040c), "plumo"));
    // A damaged catalogue is as good as none.
    fs::create_directories(dir.path() / "locale" / "it" / "LC_MESSAGES");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the search reads it.
    std::ofstream(dir.path() / "locale" / "it" / "LC_MESSAGES" / "plumo.mo") << "not a catalogue";
    EXPECT_FALSE(find_catalogue(dir.path() / "locale", "it_IT", "plumo"));
    // A name that leads out of the folder is not followed.
    fs::create_directories(dir.path() / "LC_MESSAGES");
    // A valid catalogue sits exactly where "locale/.." would lead, so the lookup can't fail merely
    // because the file is absent.
    fs::copy_file(built, dir.path() / "LC_MESSAGES" / "plumo.mo");
    EXPECT_FALSE(find_catalogue(dir.path() / "locale", "..", "plumo"));
}

}  // namespace
}  // namespace plumo
