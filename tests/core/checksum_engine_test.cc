// What the real engine does with a download's "checksum" option: it verifies the finished
// file and, on a mismatch, fails the download with error code 32 and no message, and keeps
// the whole file under its name, its control file beside it.
#include "engine_fixture.h"
#include "expected_checksum.h"
#include "file_digest.h"
#include "http_test_server.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

using test::HttpTestServer;
using test::LocalEngine;
using test::TempDir;
using test::wait_until;

class ChecksumEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_ = new LocalEngine(); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    static Aria2Client& client() { return *engine_->client(); }
    static const std::filesystem::path& folder() { return engine_->download_dir(); }

    // Downloads `name` from `server` with the checksum option and waits until it has ended.
    std::shared_ptr<EngineDownload> download_verified(const HttpTestServer& server, const std::string& name,
                                                      const ExpectedChecksum& checksum) {
        auto download = client().add_uris(
            {server.url(name)}, Json{{"checksum", engine_checksum_option(checksum)}, {"dir", folder().string()}});
        EXPECT_TRUE(wait_until([&] {
            download->refresh();
            return download->status() == "complete" || download->status() == "error";
        }, std::chrono::seconds(20)));
        return download;
    }

    static LocalEngine* engine_;
};

LocalEngine* ChecksumEngine::engine_ = nullptr;

std::string digest_of(const std::filesystem::path& file, DigestAlgorithm algorithm) {
    std::string hex;
    EXPECT_TRUE(file_digest(file, algorithm, hex).ok());
    return hex;
}

TEST_F(ChecksumEngine, aMatchingDigestCompletesTheDownloadForEachAlgorithm) {
    TempDir root;
    const std::string content(300000, 'p');
    test::write_file(root / "release.iso", content);
    HttpTestServer server(root.path());
    for (DigestAlgorithm algorithm : {DigestAlgorithm::md5, DigestAlgorithm::sha1, DigestAlgorithm::sha256,
                                      DigestAlgorithm::sha512}) {
        std::filesystem::remove(folder() / "release.iso");
        const ExpectedChecksum expected{algorithm, digest_of(root / "release.iso", algorithm)};
        auto download = download_verified(server, "release.iso", expected);
        EXPECT_EQ(download->status(), "complete") << display_algorithm_name(algorithm);
        EXPECT_EQ(download->error_code(), "0");
        EXPECT_EQ(test::read_file(folder() / "release.iso"), content);
        download->remove();
    }
}

TEST_F(ChecksumEngine, aMismatchFailsWithCode32AndKeepsTheFileUnderItsName) {
    TempDir root;
    const std::string content(200000, 'q');
    test::write_file(root / "tampered.iso", content);
    HttpTestServer server(root.path());
    const ExpectedChecksum wrong{DigestAlgorithm::sha256, std::string(64, 'a')};
    auto download = download_verified(server, "tampered.iso", wrong);
    EXPECT_EQ(download->status(), "error");
    EXPECT_EQ(download->error_code(), "32");
    // The engine says nothing more: the row has to tell the mismatch itself.
    EXPECT_EQ(download->error_message(), "");
    // The whole file is there, as the server sent it, with the engine's control file, which
    // makes a later download of the same name resume into it (and fail the check again).
    EXPECT_EQ(test::read_file(folder() / "tampered.iso"), content);
    EXPECT_TRUE(std::filesystem::exists(folder() / "tampered.iso.aria2"));
}

TEST_F(ChecksumEngine, aRetryDownloadsTheFileAgainIntoTheSameName) {
    TempDir root;
    test::write_file(root / "fixed.iso", std::string(150000, 'x'));
    HttpTestServer server(root.path());
    // The server's file is mended after the first attempt, to the one the checksum expects.
    const std::string mended_content(150000, 'y');
    test::write_file(root / "mended.iso", mended_content);
    const ExpectedChecksum expected{DigestAlgorithm::sha256, digest_of(root / "mended.iso", DigestAlgorithm::sha256)};
    ASSERT_EQ(download_verified(server, "fixed.iso", expected)->error_code(), "32");

    std::filesystem::rename(root / "mended.iso", root / "fixed.iso");
    auto retried = download_verified(server, "fixed.iso", expected);
    EXPECT_EQ(retried->status(), "complete");
    // The kept file is replaced, not resumed into, and no renamed copy is made beside it.
    EXPECT_TRUE(test::read_file(folder() / "fixed.iso") == mended_content);
    EXPECT_FALSE(std::filesystem::exists(folder() / "fixed.1.iso"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "fixed.iso.aria2"));
}

}  // namespace
}  // namespace plumo
