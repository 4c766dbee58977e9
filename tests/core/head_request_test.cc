// The HEAD request before a download: what counts as reaching the server, redirects, the
// give-up hook, and which hop gets which cookies and credentials. Against the project's HTTP
// test server on loopback; 127.0.0.2 is a second host.
#include "head_request.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "silent_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

TEST(HeadRequest, anyHttpAnswerCountsAsReachedWithItsFinalStatus) {
    TempDir root;
    write_file(root / "file.bin", "content");
    HttpTestServer server(root.path());
    const struct {
        const char* path;
        long status;
    } cases[] = {
        {"file.bin", 200},
        {"redirect/3/file.bin", 200},       // redirects are followed
        {"auth/file.bin", 401},
        {"status/404", 404},
        {"status/405", 405},                // a server that refuses HEAD was still reached
        {"status/501", 501},
        {"redirect/1/status/503", 503},
    };
    for (const auto& [path, status] : cases) {
        HeadAnswer answer = head_request(server.url(path));
        // Reached means only that an HTTP answer came back. An error status counts as well, so
        // callers have to look at the status separately.
        EXPECT_TRUE(answer.reached) << path << ": " << answer.failure;
        EXPECT_EQ(answer.status, status) << path;
    }
    int heads = 0;
    for (const auto& request : server.requests()) heads += request["method"] == "HEAD";
    EXPECT_EQ(heads, 11);   // 7 final answers and 4 redirect hops, never a GET
}

TEST(HeadRequest, tellsWhereTheRedirectsEnd) {
    TempDir root;
    write_file(root / "file.bin", "content");
    HttpTestServer server(root.path());
    HttpTestServer second(root.path(), {}, "127.0.0.2");
    // The last row is the longest chain that is still followed: 20 redirects arrive, while the
    // request with 21 below fails.
    const struct {
        std::string url;
        std::string final_url;
    } cases[] = {
        {server.url("file.bin?a=1"), server.url("file.bin?a=1")},   // unchanged without a redirect
        {server.url("redirect/2/file.bin"), server.url("file.bin")},
        {server.url("redirect/1/redirect-host/" + second.authority() + "/redirect/1/file.bin"),
         second.url("file.bin")},
        {server.url("redirect/20/file.bin"), server.url("file.bin")},
    };
    for (const auto& [url, final_url] : cases) {
        HeadAnswer answer = head_request(url);
        EXPECT_TRUE(answer.reached) << url << ": " << answer.failure;
        EXPECT_EQ(answer.status, 200) << url;
        EXPECT_EQ(answer.final_url, final_url) << url;
        EXPECT_FALSE(answer.carried_secrets) << url;
    }
    HeadAnswer endless = head_request(server.url("redirect/21/file.bin"));
    // Too many redirects count as not reached, although the server answered each hop, and the
    // failure text says why.
    EXPECT_FALSE(endless.reached);
    EXPECT_FALSE(endless.failure.empty());
}

// The headers each server saw, one entry per request.
std::vector<std::pair<std::string, std::string>> seen(const HttpTestServer& server, const char* header) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& request : server.requests()) {
        // A header that was not sent becomes an empty text, so the request still has its entry and
        // the order of hops stays visible.
        out.emplace_back(request["path"].get<std::string>(), request["headers"].value(header, ""));
    }
    return out;
}

TEST(HeadRequest, eachHopGetsOnlyTheCookiesOfItsOwnAddress) {
    TempDir root;
    write_file(root / "file.bin", "content");
    HttpTestServer server(root.path());
    HttpTestServer second(root.path(), {}, "127.0.0.2");
    HeadSecrets secrets;
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value. Two of the
    // four cookies fit a hop; the other two name the second host but must stay behind, one for its
    // path and one because it asks for HTTPS.
    secrets.cookies = parse_cookies_txt(
        "127.0.0.1\tFALSE\t/\tFALSE\t0\tfirst\tone\n"
        "127.0.0.2\tFALSE\t/\tFALSE\t0\tsecond\ttwo\n"
        "127.0.0.2\tFALSE\t/other\tFALSE\t0\tpathbound\tnot-sent\n"
        "127.0.0.2\tFALSE\t/\tTRUE\t0\tsecure\tnot-over-http\n");

    HeadAnswer answer = head_request(
        server.url("redirect-host/" + second.authority() + "/redirect/1/file.bin"), {}, {}, secrets);
    ASSERT_TRUE(answer.reached) << answer.failure;
    EXPECT_EQ(answer.final_url, second.url("file.bin"));
    EXPECT_TRUE(answer.carried_secrets);
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen(server, "Cookie"),
              (Seen{{"/redirect-host/" + second.authority() + "/redirect/1/file.bin", "first=one"}}));
    // The redirect within the second host is a new request, so the cookies are chosen again and
    // sent once more.
    EXPECT_EQ(seen(second, "Cookie"),
              (Seen{{"/redirect/1/file.bin", "second=two"}, {"/file.bin", "second=two"}}));

    // Cookies that match no hop: nothing secret went along.
    HeadSecrets foreign;
    foreign.cookies = parse_cookies_txt("example.org\tFALSE\t/\tFALSE\t0\tforeign\tx\n");
    EXPECT_FALSE(head_request(server.url("redirect/1/file.bin"), {}, {}, foreign).carried_secrets);
}

TEST(HeadRequest, credentialsGoOnlyToTheOriginOfTheFirstAddress) {
    TempDir root;
    write_file(root / "file.bin", "content");
    // The three servers accept the same login, so credentials sent to the wrong one would be taken
    // there and show up as 200 in place of 401.
    const std::vector<std::string> users = {"--user", "alice", "--password", "pw"};
    HttpTestServer server(root.path(), users);
    HttpTestServer other_port(root.path(), users);
    HttpTestServer second(root.path(), users, "127.0.0.2");
    const std::string basic = "Basic YWxpY2U6cHc=";   // alice:pw
    // Builds a path that makes one server redirect to another. With auth/ in front of it the first
    // server asks for the login, and with auth/ in the rest the target does.
    const auto to = [](const HttpTestServer& target, const std::string& rest) {
        return "redirect-host/" + target.authority() + "/" + rest;
    };
    using Seen = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string path;            // on `server`
        bool up_front;
        long status;
        // Tells whether the credentials may also go to the address where the redirects ended. It
        // is false once the chain has left the first origin, even if the first host did ask for
        // them and got them.
        bool credentials_for_final;
        // The requests each server should see in this case, with an empty text for one that came
        // without credentials. An empty list means the server must not be contacted at all.
        Seen at_server, at_other_port, at_second;
    } cases[] = {
        // Asked for by the first host: sent once it asks, and on its own later hops.
        {"auth/redirect/1/file.bin", false, 200, true,
         {{"/auth/redirect/1/file.bin", ""}, {"/auth/redirect/1/file.bin", basic}, {"/auth/file.bin", basic}},
         {}, {}},
        // Asked for by another host, or another port of the same host: never sent there.
        {to(second, "auth/file.bin"), false, 401, false,
         {{"/" + to(second, "auth/file.bin"), ""}}, {}, {{"/auth/file.bin", ""}}},
        {to(other_port, "auth/file.bin"), false, 401, false,
         {{"/" + to(other_port, "auth/file.bin"), ""}}, {{"/auth/file.bin", ""}}, {}},
        // Given by the first host, which then sends the download elsewhere.
        {"auth/" + to(second, "file.bin"), false, 200, false,
         {{"/auth/" + to(second, "file.bin"), ""}, {"/auth/" + to(second, "file.bin"), basic}}, {},
         {{"/file.bin", ""}}},
        // Typed into the address: sent from the first request, and still only there.
        {to(second, "auth/file.bin"), true, 401, false,
         {{"/" + to(second, "auth/file.bin"), basic}}, {}, {{"/auth/file.bin", ""}}},
        {"auth/file.bin", true, 200, true, {{"/auth/file.bin", basic}}, {}, {}},
    };
    // The servers keep their requests across the cases, so this remembers how many of each have
    // been compared. The first case leaves 3 for the first server, and the second case then starts
    // at its fourth request.
    std::size_t counted[3] = {};
    for (const auto& [path, up_front, status, credentials_for_final, at_server, at_other_port, at_second] :
         cases) {
        HeadSecrets secrets;
        secrets.credentials = Credentials{"alice", "pw"};
        secrets.credentials_up_front = up_front;
        HeadAnswer answer = head_request(server.url(path), {}, {}, secrets);
        ASSERT_TRUE(answer.reached) << path << ": " << answer.failure;
        EXPECT_EQ(answer.status, status) << path;
        EXPECT_EQ(answer.credentials_for_final, credentials_for_final) << path;
        // Secrets went along if they were sent from the start or if the last request to the first
        // server had them. Each case begins at that server, so its list is never empty.
        EXPECT_EQ(answer.carried_secrets, up_front || !at_server.back().second.empty()) << path;
        const HttpTestServer* servers[] = {&server, &other_port, &second};
        const Seen* expected[] = {&at_server, &at_other_port, &at_second};
        for (int i = 0; i < 3; ++i) {
            Seen all = seen(*servers[i], "Authorization");
            Seen latest(all.begin() + static_cast<long>(counted[i]), all.end());
            counted[i] = all.size();
            EXPECT_EQ(latest, *expected[i]) << path << " at server " << i;
        }
    }
}

TEST(HeadRequest, noAnswerIsNotReachedAndSaysWhy) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_local_port()) + "/x";
    // The two addresses fail at different steps: one finds no listener on its port, and the other
    // does not get past the name lookup, since names under .invalid never resolve.
    for (const std::string& url : {refused, std::string("http://nosuch.invalid/x")}) {
        HeadAnswer answer = head_request(url, HeadTimeouts{2000ms, 4000ms});
        EXPECT_FALSE(answer.reached) << url;
        EXPECT_FALSE(answer.failure.empty()) << url;
        // Without an answer there is no status, so zero must not be read as one from a server.
        EXPECT_EQ(answer.status, 0) << url;
    }
}

TEST(HeadRequest, givesUpWhenAskedWhileTheServerIsSilent) {
    SilentPort silent;  // the request would wait for its time-out

    // Atomic, because the stopper thread sets it while the request reads it through the hook.
    std::atomic<bool> give_up{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        give_up = true;
    });
    // The time-outs are far longer than the 300 milliseconds of the stopper, so it is the hook
    // that ends the request early.
    HeadAnswer answer = head_request(silent.url("x"),
                                     HeadTimeouts{60000ms, 120000ms}, [&] { return give_up.load(); });
    // Joined before the test can end: the thread writes to a local variable, and destroying a
    // thread that was not joined would end the program.
    stopper.join();
    EXPECT_FALSE(answer.reached);
    EXPECT_TRUE(give_up);
}

}  // namespace
}  // namespace plumo::test
