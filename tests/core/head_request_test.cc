// The HEAD request before a download: what counts as reaching the server, redirects, the
// give-up hook. Against the project's HTTP test server on loopback.
#include "head_request.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "silent_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
        EXPECT_TRUE(answer.reached) << path << ": " << answer.failure;
        EXPECT_EQ(answer.status, status) << path;
    }
    int heads = 0;
    for (const auto& request : server.requests()) heads += request["method"] == "HEAD";
    EXPECT_EQ(heads, 11);   // 7 final answers and 4 redirect hops, never a GET
}

TEST(HeadRequest, noAnswerIsNotReachedAndSaysWhy) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_local_port()) + "/x";
    for (const std::string& url : {refused, std::string("http://nosuch.invalid/x")}) {
        HeadAnswer answer = head_request(url, HeadTimeouts{2000ms, 4000ms});
        EXPECT_FALSE(answer.reached) << url;
        EXPECT_FALSE(answer.failure.empty()) << url;
        EXPECT_EQ(answer.status, 0) << url;
    }
}

TEST(HeadRequest, givesUpWhenAskedWhileTheServerIsSilent) {
    SilentPort silent;  // the request would wait for its time-out

    std::atomic<bool> give_up{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        give_up = true;
    });
    HeadAnswer answer = head_request(silent.url("x"),
                                     HeadTimeouts{60000ms, 120000ms}, [&] { return give_up.load(); });
    stopper.join();
    EXPECT_FALSE(answer.reached);
    EXPECT_TRUE(give_up);
}

}  // namespace
}  // namespace plumo::test
