// The torrent figures of the details dialog: the client a peer id names and the share ratio.
#include "peer_client_name.h"
#include "share_ratio.h"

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
        // Invalid UTF-8 becomes U+FFFD; an unfinished or non-hex escape stays as written.
        {"-AR1370-%ff%fe", "Aria2 (1370-\ufffd\ufffd)"},
        {"abc%c3", "abc\ufffd"},
        {"50%zz", "50%zz"},
        {"end%4", "end%4"},
        {"nul%00x", "nul\ufffdx"},
        {"", ""},
    };
    for (const auto& [peer_id, shown] : cases) {
        EXPECT_EQ(peer_client_text(peer_id), shown) << peer_id;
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
