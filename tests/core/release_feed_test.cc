// The release feed's search, the installer's address and file name, aria2c's progress
// summaries, what a finished check shows and the command lines of the updater's aria2c runs.
#include "aria2c_progress.h"
#include "installer_file_name.h"
#include "release_feed.h"
#include "update_offer.h"
#include "updater_runs.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

constexpr const char* kBase = "https://plumo.example";

std::string asset_entry(const std::string& name) {
    return R"({"name": "plumo-windows-setup-amd64.exe", "browser_download_url": ")" + installer_address(kBase, name) +
           R"("})";
}

TEST(InstallerAddress, isTheBaseThenReleasesDownloadTheNameAndTheAsset) {
    EXPECT_EQ(installer_address("https://plumo.example", "v2026.1.2"),
              "https://plumo.example/releases/download/v2026.1.2/plumo-windows-setup-amd64.exe");
    EXPECT_EQ(installer_address("https://plumo.example/", "v1"),
              "https://plumo.example/releases/download/v1/plumo-windows-setup-amd64.exe");
}

TEST(NewestWindowsRelease, takesTheFirstRecordInFeedOrderWhoseInstallerIsInTheText) {
    const std::string feed = R"([
        {"name": "v2026.3.1", "assets": [{"browser_download_url": "https://plumo.example/releases/download/v2026.3.1/plumo-linux.tar.gz"}]},
        {"name": "v2026.2.1", "assets": [)" + asset_entry("v2026.2.1") + R"(]},
        {"name": "v2026.1.1", "assets": [)" + asset_entry("v2026.1.1") + R"(]}
    ])";
    const auto found = newest_windows_release(feed, kBase);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v2026.2.1") << "the newest release has no Windows installer: the next is taken";
    EXPECT_EQ(found->installer_address, installer_address(kBase, "v2026.2.1"));
}

TEST(NewestWindowsRelease, searchesTheWholeTextNotOnlyTheRecordsOwnAssets) {
    // The address counts wherever it stands, as the feed text is searched as a whole.
    const std::string feed = R"([{"name": "v2"}, {"name": "v1", "notes": ")" + installer_address(kBase, "v2") + R"("}])";
    const auto found = newest_windows_release(feed, kBase);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v2");
}

TEST(NewestWindowsRelease, failsOnTextThatIsNoListOfRecordsOrHasNoInstaller) {
    const std::string with_installer = asset_entry("v1");
    const struct {
        const char* why;
        std::string feed;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "<html>rate limited</html> " + with_installer},
        {"cut short", R"([{"name": "v1", "assets": [)" + with_installer},
        {"an object, not a list", R"({"name": "v1", "assets": [)" + with_installer + "]}"},
        {"an empty list", "[] " },
        {"no record has its installer", R"([{"name": "v3"}, {"name": "v2"}])"},
        {"the address of another base", R"([{"name": "v1", "u": "https://elsewhere.example/releases/download/v1/plumo-windows-setup-amd64.exe"}])"},
        {"another asset name", R"([{"name": "v1", "u": "https://plumo.example/releases/download/v1/plumo-windows-setup-arm64.exe"}])"},
    };
    for (const auto& c : cases) EXPECT_FALSE(newest_windows_release(c.feed, kBase)) << c.why;
}

TEST(NewestWindowsRelease, passesOverRecordsWithoutATextName) {
    const std::string feed = R"([7, {"tag": "v9"}, {"name": 9}, {"name": null}, {"name": "v1", "a": [)" +
                             asset_entry("v1") + "]}]";
    const auto found = newest_windows_release(feed, kBase);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v1");
}

TEST(UpdateOffer, offersAnyOtherVersionByQuestionOrBannerAndNothingElse) {
    const FoundRelease newer{"v2026.1.1", ""};
    const FoundRelease older{"v2024.1.1", ""};
    const FoundRelease same{"v2025.10.14", ""};
    const std::string version = "v2025.10.14";
    EXPECT_EQ(update_offer(newer, version, UpdateCheckMode::interactive), UpdateOffer::question);
    EXPECT_EQ(update_offer(newer, version, UpdateCheckMode::quiet), UpdateOffer::banner);
    EXPECT_EQ(update_offer(older, version, UpdateCheckMode::interactive), UpdateOffer::question);
    EXPECT_EQ(update_offer(older, version, UpdateCheckMode::quiet), UpdateOffer::banner);
    EXPECT_EQ(update_offer(same, version, UpdateCheckMode::interactive), UpdateOffer::nothing);
    EXPECT_EQ(update_offer(same, version, UpdateCheckMode::quiet), UpdateOffer::nothing);
    EXPECT_EQ(update_offer(std::nullopt, version, UpdateCheckMode::interactive), UpdateOffer::nothing);
    EXPECT_EQ(update_offer(FoundRelease{"V2025.10.14", ""}, version, UpdateCheckMode::quiet), UpdateOffer::banner)
        << "a plain text comparison";
}

TEST(InstallerFileName, isOnePlainNameWhateverTheReleaseIsCalled) {
    const struct {
        std::string release;
        std::string file;
    } cases[] = {
        {"v2026.1.2", "plumoUpdate-v2026.1.2.exe"},
        {"v1.0-rc1+build_7", "plumoUpdate-v1.0-rc1+build_7.exe"},
        {"../../evil", "plumoUpdate-.._.._evil.exe"},
        {"..", "plumoUpdate-...exe"},
        {"a/b\\c", "plumoUpdate-a_b_c.exe"},
        {"/etc/passwd", "plumoUpdate-_etc_passwd.exe"},
        {"C:\\Windows\\x", "plumoUpdate-C__Windows_x.exe"},
        {"<>:\"|?*", "plumoUpdate-_______.exe"},
        {std::string("v1\0x", 4), "plumoUpdate-v1_x.exe"},
        {"v1\n\r\t\x1b\x7f", "plumoUpdate-v1_____.exe"},
        {"v1 beta", "plumoUpdate-v1_beta.exe"},
        {"v\xc3\xa9", "plumoUpdate-v__.exe"},
        {"v1\xe2\x80\xae" "exe.txt", "plumoUpdate-v1___exe.txt.exe"},
        {"", "plumoUpdate-.exe"},
    };
    for (const auto& [release, file] : cases) EXPECT_EQ(installer_file_name(release), file) << release;

    const std::string long_name = installer_file_name(std::string(5000, 'a'));
    EXPECT_EQ(long_name, "plumoUpdate-" + std::string(200, 'a') + ".exe");
}

TEST(SummaryPercent, readsTheWholeNumberBetweenTheFirstParenthesisAndTheFirstPercentSign) {
    const struct {
        const char* text;
        std::optional<int> percent;
    } cases[] = {
        {"[#2089b0 400KiB/1.0MiB(42%) CN:1 DL:115KiB ETA:5s]", 42},
        {"*** Download Progress Summary as of Mon Jan  4 09:00:00 2027 ***[#1 0B/0B(0%) CN:1]", 0},
        {"[#1 1.0MiB/1.0MiB(100%) CN:1]", 100},
        {"(7%)(9%)", 7},
        {"no progress here", std::nullopt},
        {"(42 without a percent sign", std::nullopt},
        {"42% without a parenthesis", std::nullopt},
        {"5% then (6)", std::nullopt},
        {"( 42%)", std::nullopt},
        {"(4.2%)", std::nullopt},
        {"(-3%)", std::nullopt},
        {"(%)", std::nullopt},
        {"(101%)", std::nullopt},
        {"(99999999999999999999%)", std::nullopt},
    };
    for (const auto& [text, percent] : cases) EXPECT_EQ(summary_percent(text), percent) << text;
}

TEST(UpdaterArguments, areTheFixedListsWithTheProgramFirst) {
    EXPECT_EQ(feed_fetch_arguments("/opt/aria2c", "https://plumo.example/feed"),
              (std::vector<std::string>{"/opt/aria2c", "--quiet=true", "--console-log-level=warn",
                                        "--download-result=hide", "--out=updater-all-releases.txt",
                                        "https://plumo.example/feed"}));
    EXPECT_EQ(file_fetch_arguments("/opt/aria2c", "/home/u/Downloads", "plumoUpdate-v2.exe", "https://x/y.exe"),
              (std::vector<std::string>{"/opt/aria2c", "--dir=/home/u/Downloads", "--out=plumoUpdate-v2.exe",
                                        "--quiet=false", "--summary-interval=1", "https://x/y.exe"}));
#ifdef _WIN32
    EXPECT_EQ(resolved_against("aria2c.exe", "C:\\Plumo"), "C:\\Plumo\\aria2c.exe") << "the program's own";
    EXPECT_EQ(resolved_against("C:\\tools\\aria2c.exe", "C:\\Plumo"), "C:\\tools\\aria2c.exe");
#else
    EXPECT_EQ(resolved_against("bin/aria2c", "/opt/plumo"), "/opt/plumo/bin/aria2c");
    EXPECT_EQ(resolved_against("/usr/bin/aria2c", "/opt/plumo"), "/usr/bin/aria2c");
    EXPECT_EQ(resolved_against("aria2c", "/opt/plumo"), "aria2c") << "looked up on PATH";
#endif
}

}  // namespace
}  // namespace plumo
