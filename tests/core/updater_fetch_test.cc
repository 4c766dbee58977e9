// The self-updater's two aria2c runs with the real aria2c against a release server on
// loopback: the feed check, and the installer's fetch with its signature check.
#include "engine_fixture.h"
#include "http_test_server.h"
#include "installer_fetch.h"
#include "release_files.h"
#include "release_check.h"
#include "test_signing_key.h"

#include <gtest/gtest.h>

#include <mutex>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::names_in;
using test::TempDir;
using test::TestSigningKey;

std::vector<std::string> requested_paths(const HttpTestServer& server) {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.value("path", ""));
    return paths;
}

class UpdaterRuns : public ::testing::Test {
protected:
    // Publishes an installer under `release`, with `signature` beside it unless it is absent.
    void publish(const std::string& release, const std::string& content, std::optional<std::string> signature) {
        test::publish_installer(served.path(), release, content, signature);
    }
    void publish_signed(const std::string& release, const std::string& content) {
        publish(release, content, signer.sign(content));
    }

    InstallerFetch fetch_of(const std::string& release, const std::string& base) {
        InstallerFetch fetch;
        fetch.aria2c = test::aria2c_path();
        fetch.folder = downloads.path();
        fetch.release = FoundRelease{release, installer_address(base, release)};
        fetch.public_key = signer.public_key_hex();
        return fetch;
    }

    UpdateSettings settings_with_feed(const std::string& feed_text) {
        test::write_file(served.path() / "feed.json", feed_text);
        return UpdateSettings{server.url("feed.json"), server.url(""), signer.public_key_hex()};
    }

    TempDir served;
    HttpTestServer server{served.path(), {"--slow-rate", "150000"}};
    TempDir appdir;
    TempDir downloads;
    TestSigningKey signer;
    const std::string installer = "MZ" + std::string(400 * 1024, 'i');
};

TEST_F(UpdaterRuns, theFeedIsFetchedIntoTheDataFolderSearchedAndDeleted) {
    const std::string newest = installer_address(server.url(""), "v3");
    const std::string older = installer_address(server.url(""), "v2");
    const UpdateSettings settings = settings_with_feed(
        R"([{"name": "v4", "assets": []}, {"name": "v3", "assets": [{"url": ")" + newest +
        R"("}]}, {"name": "v2", "assets": [{"url": ")" + older + R"("}]}])");

    const auto found = check_release_feed(test::aria2c_path(), appdir.path(), settings, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v3");
    EXPECT_EQ(found->installer_address, newest);
    EXPECT_EQ(requested_paths(server), std::vector<std::string>{"/feed.json"});
    EXPECT_TRUE(names_in(appdir.path()).empty()) << "the feed file goes once read";
}

TEST_F(UpdaterRuns, twoChecksAtOnceBothReadTheWholeFeed) {
    const std::string address = installer_address(server.url(""), "v3");
    // Large and throttled, so that the two runs would overlap.
    UpdateSettings settings = settings_with_feed(R"([{"name": "v3", "assets": [{"url": ")" + address + R"("}]}])" +
                                                 std::string(200 * 1024, ' '));
    settings.feed_address = server.url("slow/feed.json");
    std::optional<FoundRelease> first, second;
    std::thread one([&] { first = check_release_feed(test::aria2c_path(), appdir.path(), settings, {}); });
    std::thread other([&] { second = check_release_feed(test::aria2c_path(), appdir.path(), settings, {}); });
    one.join();
    other.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->name, "v3");
    EXPECT_EQ(second->name, "v3");
    EXPECT_TRUE(names_in(appdir.path()).empty());
}

TEST_F(UpdaterRuns, aFeedFileLeftFromBeforeIsNotReadInsteadOfTheFetchedOne) {
    test::write_file(appdir.path() / "updater-all-releases.txt", "[]");
    const std::string address = installer_address(server.url(""), "v3");
    const UpdateSettings settings = settings_with_feed(R"([{"name": "v3", "u": ")" + address + R"("}])");
    const auto found = check_release_feed(test::aria2c_path(), appdir.path(), settings, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v3");
    EXPECT_TRUE(names_in(appdir.path()).empty());
}

TEST_F(UpdaterRuns, aFeedThatCannotBeFetchedOrReadIsAFailedCheck) {
    const struct {
        const char* why;
        std::string address;
        std::string text;
    } cases[] = {
        {"no server", "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/feed.json", ""},
        {"no such file", server.url("status/404"), ""},
        {"an error page", server.url("feed.json"), "<html>Too many requests</html>"},
    };
    for (const auto& c : cases) {
        test::write_file(served.path() / "feed.json", c.text);
        const UpdateSettings settings{c.address, server.url(""), signer.public_key_hex()};
        ::testing::internal::CaptureStdout();
        const auto found = check_release_feed(test::aria2c_path(), appdir.path(), settings, {});
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(found) << c.why;
        EXPECT_NE(output.find("Couldn't check for updates."), std::string::npos) << c.why;
        EXPECT_TRUE(names_in(appdir.path()).empty()) << c.why;
    }
}

TEST_F(UpdaterRuns, aSignedInstallerIsFetchedWithItsProgressAndNamedOnlyOnceItsSignaturePasses) {
    publish_signed("v3", installer);
    // Through the throttled route, so aria2c prints a few summaries on the way.
    InstallerFetch fetch = fetch_of("v3", server.url("slow"));
    std::mutex mutex;
    std::vector<double> progress;
    bool ended = false;
    fetch.on_progress = [&](double fraction) {
        std::lock_guard lock(mutex);
        progress.push_back(fraction);
    };
    fetch.on_transfer_end = [&] { ended = true; };

    std::string failure;
    const auto path = fetch_verified_installer(fetch, {}, &failure);
    ASSERT_TRUE(path) << failure;
    EXPECT_EQ(*path, downloads.path() / "plumoUpdate-v3.exe");
    EXPECT_EQ(test::read_file(*path), installer);
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string>{"plumoUpdate-v3.exe"}) << "no signature left";
    EXPECT_TRUE(ended);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0.0);
    EXPECT_LE(progress.back(), 1.0);
    EXPECT_EQ(requested_paths(server), (std::vector<std::string>{
                                           "/slow/releases/download/v3/plumo-windows-setup-amd64.exe.sig",
                                           "/slow/releases/download/v3/plumo-windows-setup-amd64.exe"}));
}

TEST_F(UpdaterRuns, anInstallerWithoutItsOwnValidSignatureIsRefusedAndRemoved) {
    TestSigningKey stranger;
    const struct {
        const char* why;
        std::string content;
        std::optional<std::string> signature;
    } cases[] = {
        {"no signature", installer, std::nullopt},
        {"another key's signature", installer, stranger.sign(installer)},
        {"the signature of other content (a tampered installer)", installer, signer.sign(installer + "tampered")},
        {"a cut signature", installer, signer.sign(installer).substr(0, 40)},
        {"a digest instead of a signature", installer, std::string(64, 'a')},
        {"an empty signature", installer, std::string()},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string release = "v" + std::to_string(++n);
        publish(release, c.content, c.signature);
        std::string failure;
        EXPECT_FALSE(fetch_verified_installer(fetch_of(release, server.url("")), {}, &failure)) << c.why;
        EXPECT_FALSE(failure.empty()) << c.why;
        EXPECT_TRUE(names_in(downloads.path()).empty()) << c.why;
    }
}

TEST_F(UpdaterRuns, withoutAUsableKeyNothingIsFetched) {
    publish_signed("v3", installer);
    for (const std::string key : {std::string(), std::string("not a key"), std::string(64, 'g')}) {
        InstallerFetch fetch = fetch_of("v3", server.url(""));
        fetch.public_key = key;
        EXPECT_FALSE(fetch_verified_installer(fetch, {}, nullptr)) << key;
    }
    EXPECT_TRUE(requested_paths(server).empty());
    EXPECT_TRUE(names_in(downloads.path()).empty());
}

TEST_F(UpdaterRuns, aReleaseNameWithPathSeparatorsStillYieldsAFileDirectlyInTheDownloadFolder) {
    publish_signed("nested/v3", installer);
    std::string failure;
    const auto path = fetch_verified_installer(fetch_of("nested/v3", server.url("")), {}, &failure);
    ASSERT_TRUE(path) << failure;
    EXPECT_EQ(*path, downloads.path() / "plumoUpdate-nested_v3.exe");
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string>{"plumoUpdate-nested_v3.exe"});
}

TEST_F(UpdaterRuns, filesLeftByAnEarlierAttemptGiveWayToTheFetchedOnes) {
    publish_signed("v3", installer);
    // aria2c would write numbered names beside these, and the old files would be checked.
    test::write_file(downloads.path() / "plumoUpdate-v3.exe", "old and broken");
    test::write_file(downloads.path() / "plumoUpdate-v3.exe.sig", std::string(64, 'x'));
    std::string failure;
    const auto path = fetch_verified_installer(fetch_of("v3", server.url("")), {}, &failure);
    ASSERT_TRUE(path) << failure;
    EXPECT_EQ(test::read_file(*path), installer);
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string>{"plumoUpdate-v3.exe"});
}

TEST_F(UpdaterRuns, aStopEndsTheInstallerFetchAndLeavesNothing) {
    publish_signed("v3", installer);
    InstallerFetch fetch = fetch_of("v3", server.url("slow"));
    std::stop_source stop;
    std::atomic<bool> progressed{false};
    fetch.on_progress = [&](double) { progressed = true; };
    std::optional<fs::path> path;
    std::thread worker([&] { path = fetch_verified_installer(fetch, stop.get_token(), nullptr); });
    ASSERT_TRUE(test::wait_until([&] { return progressed.load(); }, std::chrono::seconds(10)));
    stop.request_stop();
    worker.join();
    EXPECT_FALSE(path);
    EXPECT_TRUE(names_in(downloads.path()).empty());
}

}  // namespace
}  // namespace plumo
