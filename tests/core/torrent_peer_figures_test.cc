// The torrent figures of the details dialog: the client a peer id names and the share ratio.
#include "peer_client_name.h"
#include "share_ratio.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

TEST(PeerClientText, decodesThePeerIdAndNamesKnownClients) {
    const struct {
        const char* peer_id;
        const char* shown;
    } cases[] = {
        {"-qB4650-abcdefghijkl", "qBittorrent (4650-abcdefghijkl)"},
        {"-AR1370-%41%42", "Aria2 (1370-AB)"},
        {"-TR3000-xyz", "Transmission (3000-xyz)"},
        {"-DE2110-", "Deluge (2110-)"},
        {"-UT355S-", "\u00b5Torrent (355S-)"},
        {"-AZ5770-", "Azureus/Vuze (5770-)"},
        {"-LT2000-", "libtorrent (2000-)"},
        // The prefixes are case-sensitive and tested on the decoded text.
        {"-qb4650-", "-qb4650-"},
        {"%2DqB1-", "qBittorrent (1-)"},
        // Other beginnings are shown decoded and otherwise unchanged.
        {"A2-1-37-0-%c3%a9t%C3%A9", "A2-1-37-0-\u00e9t\u00e9"},
        {"M7-2-3--", "M7-2-3--"},
        // Bytes that are no UTF-8 character, and control characters, are left out; an
        // unfinished or non-hex escape stays as written.
        {"-AR1370-%ff%fe", "Aria2 (1370-)"},
        {"-qB4650-%e2%82%ac%80%c3%a9%ed%a0%80%c0%afz", "qBittorrent (4650-\u20ac\u00e9z)"},
        {"abc%c3", "abc"},
        {"%e2%82x", "x"},
        {"%f0%9f%98%80!", "\U0001F600!"},
        {"50%zz", "50%zz"},
        {"end%4", "end%4"},
        {"nul%00x", "nulx"},
        {"tab%09bell%07del%7f", "tabbelldel"},
        {"", ""},
    };
    for (const auto& [peer_id, shown] : cases) {
        EXPECT_EQ(peer_client_text(peer_id), shown) << peer_id;
    }
}

TEST(ValidUtf8Text, keepsEveryValidPrintableCharacterAndNothingElse) {
    const struct {
        std::string bytes;
        std::string kept;
    } cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac", "\u00e9\u20ac"},
        {"\xff\xfe\xfd", ""},
        {"a\xc3", "a"},                      // cut off after the first byte
        {"\xc0\xaf" "b", "b"},                // an overlong "/"
        {"\xed\xa0\x80" "c", "c"},           // a surrogate
        {"\xf4\x90\x80\x80" "d", "d"},      // beyond U+10FFFF
        {std::string("e\0f", 3), "ef"},
        {"line\nbreak\r", "linebreak"},
        {"", ""},
    };
    for (const auto& [bytes, kept] : cases) {
        const std::string text = valid_utf8_text(bytes);
        EXPECT_EQ(text, kept) << bytes;
        EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << bytes;
    }
}

TEST(ShareRatio, isRoundedDownToOneDecimal) {
    const struct {
        long long downloaded;
        long long uploaded;
        const char* shown;
    } cases[] = {
        {1000, 0, "0.0"},
        {0, 1000, "0.0"},
        {0, 0, "0.0"},
        {1000, 1234, "1.2"},
        {1000, 999, "0.9"},
        {1000, 1000, "1.0"},
        {3, 1, "0.3"},
        {1000, 99, "0.0"},
        {1000, 25000, "25.0"},
        {-5, 10, "0.0"},
        {4'000'000'000'000LL, 12'345'678'901'234LL, "3.0"},
    };
    for (const auto& [downloaded, uploaded, shown] : cases) {
        EXPECT_EQ(share_ratio_text(downloaded, uploaded), shown) << uploaded << " / " << downloaded;
    }
}

}  // namespace
}  // namespace plumo::test
