// The self-updater's aria2c runs under Wine: the Windows aria2c.exe started through the
// Windows child process (with its output through a pipe), against a small release server on
// loopback in this test, and the installer's signature checked with the Windows OpenSSL.
#include "installer_fetch.h"
#include "loopback_folder_server.h"
#include "release_files.h"
#include "release_check.h"
#include "sandbox.h"
#include "test_signing_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::TempDir;
using test::TestSigningKey;

// Each test publishes into `served`, which the loopback server hands out, and fetches into
// `downloads`; `appdir` takes the feed check's files. `signer` plays the release key: `fetch_of`
// gives its public half to the fetch, so a signature by another key must be refused.
class WindowsUpdaterRuns : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test starts with an empty
    // `aria2c_`. An unset variable and an empty one both fail.
    void SetUp() override {
        const char* aria2c = std::getenv("PLUMO_TEST_ARIA2C");
        ASSERT_TRUE(aria2c && *aria2c) << "PLUMO_TEST_ARIA2C names the Windows aria2c.exe";
        aria2c_ = aria2c;
    }
    void publish(const std::string& release, const std::string& content, std::optional<std::string> signature) {
        test::publish_installer(served.path(), release, content, signature);
    }
    // The address is derived from the release name, so a test must publish under the same name it
    // fetches. `on_progress` stays unset; a test that wants it sets it on the returned value.
    InstallerFetch fetch_of(const std::string& release) {
        InstallerFetch fetch;
        fetch.aria2c = aria2c_;
        fetch.folder = downloads.path();
        fetch.release = FoundRelease{release, installer_address(server.url(""), release)};
        fetch.public_key = signer.public_key_hex();
        return fetch;
    }

    TempDir served;
    TempDir appdir;
    TempDir downloads;
    // Declared after `served` because members are built in order and this one needs the folder's
    // path; on destruction the server goes before its folder.
    test::LoopbackFolderServer server{served.path(), 200 * 1024};
    TestSigningKey signer;
    std::string aria2c_;
    // 2 + 500 * 1024 = 512002 bytes.
    const std::string installer = "MZ" + std::string(500 * 1024, 'i');
};

TEST_F(WindowsUpdaterRuns, theFeedIsFetchedIntoTheDataFolderSearchedAndDeleted) {
    const std::string address = installer_address(server.url(""), "v3");
    // The address is spliced between two raw strings, giving v4 without assets, then v3 with one
    // asset at that address. The newer name comes first, so finding v3 shows that a release
    // without the installer is passed over.
    test::write_file(served.path() / "feed.json",
                     R"([{"name": "v4"}, {"name": "v3", "assets": [{"url": ")" + address + R"("}]}])");
    const UpdateSettings settings{server.url("/feed.json"), server.url(""), signer.public_key_hex()};
    const auto found = check_release_feed(aria2c_, appdir.path(), settings, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "v3");
    // One request only: the check reads the feed and does not fetch the installer it found.
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/feed.json"});
    EXPECT_TRUE(names_in(appdir.path()).empty());
}

TEST_F(WindowsUpdaterRuns, aSignedInstallerIsFetchedWithItsProgressAndAnyOtherIsRefusedAndRemoved) {
    publish("v3", installer, signer.sign(installer));
    InstallerFetch fetch = fetch_of("v3");
    std::mutex mutex;
    std::vector<double> progress;
    // The lock guards the vector while the fetch reports; the read further down needs none, as the
    // fetch has returned by then.
    fetch.on_progress = [&](double fraction) {
        std::lock_guard lock(mutex);
        progress.push_back(fraction);
    };
    std::string failure;
    const auto path = fetch_verified_installer(fetch, {}, &failure);
    ASSERT_TRUE(path) << failure;
    EXPECT_EQ(*path, downloads.path() / "plumoUpdate-v3.exe");
    EXPECT_EQ(test::read_file(*path), installer);
    EXPECT_FALSE(progress.empty()) << "aria2c.exe's summaries come through the pipe";
    // The whole listing is compared, so a signature or partial file left beside the installer
    // would fail here too.
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string>{"plumoUpdate-v3.exe"});

    // Three refusals follow: a good signature by a foreign key, content changed after signing, and
    // no signature at all. The last listing shows that each removed its own files and left v3 in
    // place.
    TestSigningKey stranger;
    publish("v4", installer, stranger.sign(installer));
    EXPECT_FALSE(fetch_verified_installer(fetch_of("v4"), {}, &failure));
    publish("v5", installer + "tampered", signer.sign(installer));
    EXPECT_FALSE(fetch_verified_installer(fetch_of("v5"), {}, &failure));
    publish("v6", installer, std::nullopt);
    EXPECT_FALSE(fetch_verified_installer(fetch_of("v6"), {}, &failure));
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string>{"plumoUpdate-v3.exe"});
}

// The slash becomes an underscore, so "nested/v3" ends as plumoUpdate-nested_v3.exe and not in a
// subfolder.
TEST_F(WindowsUpdaterRuns, aReleaseNameWithSeparatorsYieldsAFileDirectlyInTheDownloadFolder) {
    publish("nested/v3", installer, signer.sign(installer));
    std::string failure;
    const auto path = fetch_verified_installer(fetch_of("nested/v3"), {}, &failure);
    ASSERT_TRUE(path) << failure;
    EXPECT_EQ(*path, downloads.path() / "plumoUpdate-nested_v3.exe");
}

TEST_F(WindowsUpdaterRuns, aStopEndsTheFetchAndLeavesNothing) {
    publish("v3", installer, signer.sign(installer));
    InstallerFetch fetch = fetch_of("v3");
    std::atomic<bool> progressed{false};
    fetch.on_progress = [&](double) { progressed = true; };
    std::stop_source stop;
    // Written by the worker and read only after `join`, so it needs no lock; `progressed` is read
    // while the fetch runs and so is atomic.
    std::optional<fs::path> path;
    std::thread worker([&] { path = fetch_verified_installer(fetch, stop.get_token(), nullptr); });
    // Waiting for the first progress report makes the stop hit a running download, not one that
    // has yet to start.
    ASSERT_TRUE(test::wait_until([&] { return progressed.load(); }, std::chrono::seconds(20)));
    stop.request_stop();
    worker.join();
    EXPECT_FALSE(path);
    // Polled for up to five seconds, so a removal that completes shortly after the fetch returns
    // still passes.
    EXPECT_TRUE(test::wait_until([&] { return names_in(downloads.path()).empty(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace plumo
