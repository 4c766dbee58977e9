// Checksum lists found beside a download on its own server, asked for with the project's HTTP
// test server, whose request log shows what was asked where.
#include "checksum_verification.h"
#include "file_digest.h"
#include "http_test_server.h"
#include "published_sums.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

using test::HttpTestServer;
using test::TempDir;
using test::write_file;

// Both constants have the 64 hex digits of a SHA-256 sum, so a line with either is well formed,
// and whether it is taken depends on the file name beside it.
const std::string kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kOther(64, '7');

// The paths come in the order the server logged them, including requests it answered with 404, so
// a test can check both which lists were asked for and in what order.
std::vector<std::string> requested_paths(const HttpTestServer& server) {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request["path"].get<std::string>());
    return paths;
}

// Limit, cookies, credentials and the enabled flag keep their defaults; a test that is about one
// of them sets it on the returned request.
PublishedSumsRequest request_for(const std::string& final_url, const std::string& file_name) {
    PublishedSumsRequest request;
    request.final_url = final_url;
    request.file_name = file_name;
    return request;
}

TEST(SumsCandidates, areTheStrongListsFirstAllInTheDownloadsFolder) {
    // The order is the order of asking: SHA-256 and SHA-512 lists for the folder, then those named
    // after the file, and the weaker SHA-1 and MD5 lists last. Query and fragment are dropped, and
    // the file's own lists keep the %20 of the address.
    const std::vector<std::string> expected{
        "https://mirror.example/debian/13/SHA256SUMS",       "https://mirror.example/debian/13/SHA512SUMS",
        "https://mirror.example/debian/13/debian%2013.iso.sha256", "https://mirror.example/debian/13/debian%2013.iso.sha512",
        "https://mirror.example/debian/13/SHA1SUMS",         "https://mirror.example/debian/13/MD5SUMS",
    };
    std::vector<std::string> urls;
    for (const SumsCandidate& candidate :
         sums_candidates("https://mirror.example/debian/13/debian%2013.iso?token=1#top", "debian 13.iso")) {
        urls.push_back(candidate.url);
    }
    EXPECT_EQ(urls, expected);
    EXPECT_EQ(sums_candidates("http://h:8080/f.iso", "f.iso").front().url, "http://h:8080/SHA256SUMS");
    // An address that ends in a slash leaves out the two lists named after the file, so four of
    // the six remain.
    EXPECT_EQ(sums_candidates("http://h/dir/", "index.html").size(), 4u);   // no file of its own
    for (const char* url : {"ftp://h/f.iso", "magnet:?xt=urn:btih:00", "not an address", "file:///f.iso"}) {
        EXPECT_TRUE(sums_candidates(url, "f.iso").empty()) << url;
    }
    // The name must be a plain file name: an empty one, or one with a folder part, gives no
    // candidates at all.
    EXPECT_TRUE(sums_candidates("http://h/f.iso", "").empty());
    EXPECT_TRUE(sums_candidates("http://h/f.iso", "../f.iso").empty());
}

TEST(PublishedSums, findsTheLineInTheFoldersListWithOneRequest) {
    TempDir root;
    write_file(root / "files" / "release.iso", std::string(3 * 1024 * 1024, 'r'));
    std::string digest;
    ASSERT_TRUE(file_digest(root / "files" / "release.iso", DigestAlgorithm::sha256, digest).ok());
    // The wanted line comes second and uses the asterisk that marks binary mode in such lists, so
    // the search must pass over another file's line and must not take the asterisk as part of the
    // name.
    write_file(root / "files" / "SHA256SUMS", kOther + "  other.iso\n" + digest + " *release.iso\n");
    HttpTestServer server(root.path());
    const std::optional<PublishedSum> sum = find_published_sum(request_for(server.url("files/release.iso"), "release.iso"));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->checksum, (ExpectedChecksum{DigestAlgorithm::sha256, digest}));
    // Used: the file verifies against it, and a changed byte does not.
    EXPECT_TRUE(verify_file_checksum(root / "files" / "release.iso", sum->checksum).matches);
    // Only the last byte changes and the size stays the same, so nothing but the digest can tell
    // the two files apart.
    write_file(root / "files" / "release.iso", std::string(3 * 1024 * 1024 - 1, 'r') + "s");
    EXPECT_FALSE(verify_file_checksum(root / "files" / "release.iso", sum->checksum).matches);
    EXPECT_EQ(sum->list_url, server.url("files/SHA256SUMS"));
    // The first candidate already names the file, so no other list is requested, and neither is
    // the download itself.
    EXPECT_EQ(requested_paths(server), std::vector<std::string>{"/files/SHA256SUMS"});
}

TEST(PublishedSums, aListThatNamesOtherFilesIsPassedOverAndEveryCandidateAskedInOrder) {
    TempDir root;
    // None of these lines may match: two name a file of that name in another folder, and the third
    // only begins with the wanted name. The release.iso itself is never created, since the search
    // needs only its address and name.
    write_file(root / "files" / "SHA256SUMS", kDigest + "  sub/release.iso\n" + kDigest + "  ../release.iso\n" +
                                                  kOther + "  release.iso.torrent\n");
    write_file(root / "files" / "MD5SUMS", "d41d8cd98f00b204e9800998ecf8427e  release.iso\n");
    HttpTestServer server(root.path());
    const std::optional<PublishedSum> sum = find_published_sum(request_for(server.url("files/release.iso"), "release.iso"));
    ASSERT_TRUE(sum);
    // Only the weakest list names it; the missing ones (404) were asked for quietly.
    EXPECT_EQ(sum->checksum, (ExpectedChecksum{DigestAlgorithm::md5, "d41d8cd98f00b204e9800998ecf8427e"}));
    const std::vector<std::string> expected{"/files/SHA256SUMS", "/files/SHA512SUMS", "/files/release.iso.sha256",
                                            "/files/release.iso.sha512", "/files/SHA1SUMS", "/files/MD5SUMS"};
    EXPECT_EQ(requested_paths(server), expected);

    // With the last list gone, every candidate has been tried without a match, and the result is
    // empty.
    std::filesystem::remove(root / "files" / "MD5SUMS");
    EXPECT_FALSE(find_published_sum(request_for(server.url("files/release.iso"), "release.iso")));
}

TEST(PublishedSums, aFilesOwnListMayHoldTheBareDigest) {
    TempDir root;
    // A SHA-512 sum has 128 hex digits. They are written in capitals here and expected in lower
    // case below, so digests are brought to one form before they are compared.
    write_file(root / "release.iso.sha512", std::string(128, 'B') + "\n");
    HttpTestServer server(root.path());
    const std::optional<PublishedSum> sum = find_published_sum(request_for(server.url("release.iso"), "release.iso"));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->checksum, (ExpectedChecksum{DigestAlgorithm::sha512, std::string(128, 'b')}));
    // A folder-wide list with a bare digest says nothing about which file it is for.
    write_file(root / "SHA256SUMS", kDigest + "\n");
    // SHA256SUMS is asked for before the file's own list, so a SHA-512 answer shows that the bare
    // digest was passed over and the search went on.
    EXPECT_EQ(find_published_sum(request_for(server.url("release.iso"), "release.iso"))->checksum.algorithm,
              DigestAlgorithm::sha512);
}

TEST(PublishedSums, aListLargerThanTheLimitIsNotRead) {
    TempDir root;
    // This must equal the default of max_list_size, since the first two requests leave that field
    // alone.
    const std::size_t limit = 1024 * 1024;
    // The line is 64 + 2 + 11 + 1 = 78 bytes long, so 1048498 newlines before it fill the list to
    // exactly 1048576 bytes. The blank lines are skipped when the list is read.
    const std::string line = kDigest + "  release.iso\n";
    // Exactly at the limit, the line at its very end: read.
    write_file(root / "fits" / "SHA256SUMS", std::string(limit - line.size(), '\n') + line);
    // One byte more: not read at all, so the line at its end is never seen.
    write_file(root / "over" / "SHA256SUMS", std::string(limit - line.size() + 1, '\n') + line);
    HttpTestServer server(root.path());
    EXPECT_TRUE(find_published_sum(request_for(server.url("fits/release.iso"), "release.iso")));
    EXPECT_FALSE(find_published_sum(request_for(server.url("over/release.iso"), "release.iso")));
    // The same with a limit a server cannot learn from a declared length: a generated body
    // is cut off as it arrives.
    PublishedSumsRequest small = request_for(server.url("generate/4M/release.iso"), "release.iso");
    small.max_list_size = 1000;
    EXPECT_FALSE(find_published_sum(small));
}

TEST(PublishedSums, aRedirectIsFollowedOnlyWithinTheDownloadsOrigin) {
    TempDir root;
    TempDir elsewhere_root;
    write_file(root / "files" / "SHA256SUMS", kDigest + "  release.iso\n");
    // The other host offers a list that would match, so following the redirect there would produce
    // a sum and fail the test.
    write_file(elsewhere_root / "files" / "SHA256SUMS", kDigest + "  release.iso\n");
    HttpTestServer server(root.path());
    HttpTestServer elsewhere(elsewhere_root.path(), {}, "127.0.0.2");

    // Within the origin: followed.
    EXPECT_TRUE(find_published_sum(request_for(server.url("redirect/2/files/release.iso"), "release.iso")));

    // To another host: never asked, for no candidate.
    const std::string folder = "redirect-host/" + elsewhere.authority() + "/files/";
    PublishedSumsRequest request = request_for(server.url(folder + "release.iso"), "release.iso");
    // With credentials set, the empty log of the other host also shows that they never reached it.
    request.credentials = Credentials{"alice", "secret"};
    EXPECT_FALSE(find_published_sum(request));
    EXPECT_TRUE(elsewhere.requests().empty());
    // The last path is that of the last candidate, so a refused redirect counts as a list not
    // found and the search moves on instead of ending.
    EXPECT_EQ(requested_paths(server).back(), "/" + folder + "MD5SUMS");
}

TEST(PublishedSums, theDownloadsSecretsGoWithItsOwnOriginsRequests) {
    TempDir root;
    write_file(root / "files" / "SHA256SUMS", kDigest + "  release.iso\n");
    HttpTestServer server(root.path(), {"--user", "alice", "--password", "s3cret"});
    PublishedSumsRequest request = request_for(server.url("auth/files/release.iso"), "release.iso");
    EXPECT_FALSE(find_published_sum(request));   // the list is behind the password too

    request.credentials = Credentials{"alice", "s3cret"};
    // The two cookies differ in path: /auth covers /auth/files/SHA256SUMS, /elsewhere does not, so
    // only the first may be sent.
    request.cookies = {{"127.0.0.1", false, "/auth", false, 0, "session", "abc", false},
                       {"127.0.0.1", false, "/elsewhere", false, 0, "other", "x", false}};
    ASSERT_TRUE(find_published_sum(request));
    // The search stops at the list that names the file, so the last logged request is the
    // successful one.
    const nlohmann::json last = server.requests().back();
    EXPECT_EQ(last["path"], "/auth/files/SHA256SUMS");
    EXPECT_EQ(last["headers"].value("Cookie", ""), "session=abc");
    EXPECT_NE(last["headers"].value("Authorization", "").find("Basic "), std::string::npos);
}

TEST(PublishedSums, withThePreferenceOffNothingIsAsked) {
    TempDir root;
    // The list would match, so the empty result below can only come from the preference, and the
    // empty log shows that it is checked before anything is sent.
    write_file(root / "SHA256SUMS", kDigest + "  release.iso\n");
    HttpTestServer server(root.path());
    PublishedSumsRequest request = request_for(server.url("release.iso"), "release.iso");
    request.enabled = false;
    EXPECT_FALSE(find_published_sum(request));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace plumo
