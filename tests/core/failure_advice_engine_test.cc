// Failures made for real, with the engine as the program starts it and the test server: what
// the engine reports for each, and what the row is to say and offer for it.
//
// What the engine reports (aria2 1.37): a GET 404 gives code 3 "Resource not found", with no
// status; 403, 410 and 500 give code 22 "The response status is not successful. status=NNN"
// (502 and 503: code 29, the same words); 401 gives code 24 "Authorization failed."; a refused
// connection code 1 "Failed to establish connection, cause: Connection refused". The same
// torrent added twice is accepted and then fails with code 12 "InfoHash <hash> is already
// registered."; a torrent whose file is there without the engine's control file fails with
// code 13 "File <path> exists, but a control file(*.aria2) does not exist. ...", and the same
// add with check-integrity verifies the file instead.
#include "engine_fixture.h"
#include "failure_advice.h"
#include "head_request.h"
#include "http_test_server.h"
#include "tmpfs_mount.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TmpfsMount;

class FailureAdviceEngine : public testing::Test {
protected:
    static void SetUpTestSuite() { engine_ = new test::LocalEngine(); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    Aria2Client& client() { return *engine_->client(); }

    // Waits for the download to fail and returns the facts as a task has them.
    FailureFacts failed(EngineDownload& download, long head_status = 0) {
        const bool ended = test::wait_until([&] {
            download.refresh();
            return download.status() == "error" || download.status() == "complete";
        }, 30s);
        EXPECT_TRUE(ended) << download.status();
        EXPECT_EQ(download.status(), "error");
        FailureFacts facts;
        facts.error_code = download.error_code();
        facts.error_message = download.error_message();
        facts.http_status = head_status;
        // The engine's words, in the test's log.
        std::cout << "engine: code " << facts.error_code << ", \"" << facts.error_message << "\"\n";
        download.remove();
        return facts;
    }

    FailureFacts failed(const std::string& gid) {
        auto download = std::make_shared<EngineDownload>(engine_->client(), Json{{"gid", gid}});
        return failed(*download);
    }

    static test::LocalEngine* engine_;
};

test::LocalEngine* FailureAdviceEngine::engine_ = nullptr;

TEST_F(FailureAdviceEngine, anHttpStatusReadsAsWhatTheServerSaid) {
    TempDir root;
    test::HttpTestServer server(root.path());
    const struct {
        int status;
        FailureKind kind;
        const char* headline;
        FailureAction action;
    } cases[] = {
        {404, FailureKind::not_found, "The server has no file at this address (404)", FailureAction::retry},
        {403, FailureKind::access_denied, "Access denied by the server (403)", FailureAction::retry},
        {410, FailureKind::gone, "The file is no longer on the server (410)", FailureAction::none},
        {500, FailureKind::server_problem, "The server ran into a problem (500)", FailureAction::retry},
        {503, FailureKind::server_problem, "The server ran into a problem (503)", FailureAction::retry},
        {401, FailureKind::password_refused, "Authorization failed: the server asks for a password (401)",
         FailureAction::retry},
    };
    for (const auto& [status, kind, headline, action] : cases) {
        SCOPED_TRACE(status);
        const std::string address = server.url("status/" + std::to_string(status));
        const HeadAnswer head = head_request(address);
        ASSERT_TRUE(head.reached) << head.failure;
        EXPECT_EQ(head.status, status);
        auto download = client().add_uris({address});
        const FailureFacts facts = failed(*download, head.status);
        const FailureAdvice advice = failure_advice(facts, untranslated);
        EXPECT_EQ(advice.kind, kind);
        EXPECT_EQ(advice.headline, headline);
        EXPECT_EQ(advice.action, action);
        EXPECT_TRUE(advice.details.starts_with("An error occurred: " + facts.error_code)) << advice.details;

        // Without the HEAD request's status the engine's own words tell the same.
        FailureFacts engine_only = facts;
        engine_only.http_status = 0;
        EXPECT_EQ(failure_advice(engine_only, untranslated).headline, headline);
    }
}

TEST_F(FailureAdviceEngine, aServerThatCannotBeReachedIsUnreachableBeforeAndInTheEngine) {
    const std::string address = "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/file.bin";
    const HeadAnswer head = head_request(address);
    ASSERT_FALSE(head.reached);
    FailureFacts before;
    before.stage = FailureStage::unreachable;
    before.reason = head.failure;
    EXPECT_EQ(failure_advice(before, untranslated).kind, FailureKind::unreachable);

    auto download = client().add_uris({address});
    const FailureAdvice advice = failure_advice(failed(*download), untranslated);
    EXPECT_EQ(advice.kind, FailureKind::unreachable);
    EXPECT_EQ(advice.headline, "Couldn't reach the server");
    EXPECT_EQ(advice.action, FailureAction::retry);
}

TEST_F(FailureAdviceEngine, aFullOrReadOnlyFolderOffersAnotherFolder) {
    TempDir root;
    test::HttpTestServer server(root.path());
    const struct {
        const char* what;
        TmpfsMount::Kind mount;
        FailureKind kind;
        const char* headline;
    } cases[] = {
        {"full", TmpfsMount::Kind::small, FailureKind::disk_full, "The disk is full"},
        {"nothing left at all", TmpfsMount::Kind::full, FailureKind::disk_full, "The disk is full"},
        {"read-only", TmpfsMount::Kind::read_only, FailureKind::folder_not_writable, "The folder can't be written to"},
    };
    for (const auto& [what, mount, kind, headline] : cases) {
        SCOPED_TRACE(what);
        TempDir place;
        TmpfsMount fault(place / "target", mount, 256 * 1024);
        ASSERT_TRUE(fault.mounted());
        auto download = client().add_uris({server.url("generate/3M/big.bin")}, Json{{"dir", (place / "target").string()}});
        const FailureAdvice advice = failure_advice(failed(*download), untranslated);
        EXPECT_EQ(advice.kind, kind);
        EXPECT_EQ(advice.headline, headline);
        EXPECT_EQ(advice.action, FailureAction::change_folder);
    }
}

TEST_F(FailureAdviceEngine, theSameTorrentTwiceShowsTheOneInTheList) {
    TempDir made;
    const test::TorrentFiles torrent = test::make_torrent(made.path(), "twice.bin");
    TempDir target;
    const Json options{{"dir", target.path().string()}};
    const std::string first = client().add_torrent(torrent.torrent.string(), options);
    const std::string second = client().add_torrent(torrent.torrent.string(), options);
    const FailureAdvice advice = failure_advice(failed(second), untranslated);
    EXPECT_EQ(advice.kind, FailureKind::torrent_in_list);
    EXPECT_EQ(advice.headline, "This torrent is already in the list");
    EXPECT_EQ(advice.action, FailureAction::show_existing);
    EXPECT_EQ(advice.info_hash, torrent.info_hash);  // the row to show is the one with this hash
    client().call("aria2.forceRemove", Json::array({first}));
}

TEST_F(FailureAdviceEngine, aTorrentWhoseFileIsThereOffersToUseItAndThatVerifiesIt) {
    TempDir made;
    const test::TorrentFiles torrent = test::make_torrent(made.path(), "there.bin");
    TempDir target;
    fs::copy_file(torrent.payload, target / "there.bin");
    const Json options{{"dir", target.path().string()}};
    const FailureAdvice advice = failure_advice(failed(client().add_torrent(torrent.torrent.string(), options)), untranslated);
    EXPECT_EQ(advice.kind, FailureKind::file_exists);
    EXPECT_EQ(advice.headline, "A file of this name is already there");
    EXPECT_EQ(advice.action, FailureAction::use_existing);
    EXPECT_EQ(test::read_file(target / "there.bin"), test::read_file(torrent.payload)) << "the file is left alone";

    // Using it: the same add with the file checked against the torrent, which finds it whole.
    Json verify = options;
    verify["check-integrity"] = "true";
    auto download = std::make_shared<EngineDownload>(
        engine_->client(), Json{{"gid", client().add_torrent(torrent.torrent.string(), verify)}});
    ASSERT_TRUE(test::wait_until([&] {
        download->refresh();
        return download->seeder() || download->status() == "error";
    }, 30s)) << download->status();
    EXPECT_TRUE(download->seeder());
    EXPECT_EQ(download->completed_length(), download->total_length());
    download->remove();
}

// The program's engine gives an HTTP download a new name when its file is there; an engine set
// otherwise (a remote one) refuses it like the torrent above, and resuming takes the file.
TEST_F(FailureAdviceEngine, anHttpFileThatIsThereIsUsedByResumingIt) {
    TempDir root;
    test::HttpTestServer server(root.path());
    auto pattern = [](std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    };
    TempDir target;
    test::write_file(target / "part.bin", pattern(100 * 1024));
    const std::string address = server.url("generate/300K/part.bin");
    Json options{{"dir", target.path().string()}, {"auto-file-renaming", "false"}};
    const FailureAdvice advice = failure_advice(failed(*client().add_uris({address}, options)), untranslated);
    EXPECT_EQ(advice.kind, FailureKind::file_exists);
    EXPECT_EQ(advice.action, FailureAction::use_existing);

    options["continue"] = "true";
    auto download = client().add_uris({address}, options);
    ASSERT_TRUE(test::wait_until([&] {
        download->refresh();
        return download->is_complete() || download->status() == "error";
    }, 30s)) << download->status();
    EXPECT_TRUE(download->is_complete()) << download->error_message();
    EXPECT_EQ(test::read_file(target / "part.bin"), pattern(300 * 1024));
    // Resumed near where the file ended (the engine starts at a piece's border), not fetched
    // again from the start.
    bool resumed = false;
    for (const auto& request : server.requests()) {
        const std::string range = request["headers"].value("Range", "");
        if (!range.starts_with("bytes=")) continue;
        const long long from = std::stoll(range.substr(6));
        if (from > 0 && from <= 100 * 1024) resumed = true;
    }
    EXPECT_TRUE(resumed) << server.requests().dump();
    download->remove();
}

}  // namespace
}  // namespace plumo
