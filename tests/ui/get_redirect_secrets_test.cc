// A server that answers the HEAD request itself and redirects only the engine's GET: the
// password (from the preferences or typed into the address) and the cookies must reach no
// other origin, whatever listens where. Strangers are other programs on the same host at
// another port, on a second host, and on port 80 of both, where a proxy address written with
// port 0 leads the engine.
#include "download_test_support.h"
#include "engine_fixture.h"
#include "http_test_server.h"
#include "window/main_window.h"
#include "media_fixture.h"
#include "secret_store.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret-Pa55";
constexpr const char* kAuthorization = "Basic YWxpY2U6czNjcmV0LVBhNTU=";
constexpr const char* kCookie = "session=local-one";

enum class Secret { preferences_password, typed_password, cookie };

std::string name_of(Secret secret) {
    switch (secret) {
        case Secret::preferences_password: return "preferencesPassword";
        case Secret::typed_password: return "typedPassword";
        case Secret::cookie: return "cookie";
    }
    return "";
}

class GetRedirectedSecrets : public RegularDownload, public ::testing::WithParamInterface<Secret> {
protected:
    void prepare() override {
        switch (GetParam()) {
            case Secret::preferences_password:
                write_config({{"auth", "1"}, {"auth_username", kUser}});
                ASSERT_TRUE(open_platform_secret_store()->store("auth_password", kPassword).ok());
                break;
            case Secret::typed_password:
                break;
            case Secret::cookie:
                write_config({{"cookies_txt", "1"}});
                // The cookie belongs to the first host, on any port.
                write_file(home_dir() / ".plumo" / "cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tlocal-one\n");
                break;
        }
    }

    // The first server's address of `rest`, which needs the password when one is tried.
    std::string address_of(const std::string& rest) const {
        if (GetParam() == Secret::cookie) return server.url(rest);
        std::string url = server.url("auth/" + rest);
        if (GetParam() == Secret::typed_password) {
            url.insert(url.find("://") + 3, std::string(kUser) + ":" + kPassword + "@");
        }
        return url;
    }

    // Where the old proxy address (127.0.0.1 at port 0) led the engine, and a second host's
    // port 80 beside it.
    HttpTestServer port80_first{served.path(), {"--port", "80"}, "127.0.0.1"};
    HttpTestServer port80_second{served.path(), {"--port", "80"}, "127.0.0.2"};
    // Targets of the redirects: the first host on another port, a second host.
    HttpTestServer same_host{served.path(), {"--user", kUser, "--password", kPassword}, "127.0.0.1"};
    HttpTestServer other_host{served.path(), {"--user", kUser, "--password", kPassword}, "127.0.0.2"};
};

TEST_P(GetRedirectedSecrets, reachNoOtherOriginAndTheDownloadSaysWhyItStopped) {
    const struct {
        const char* what;
        std::string target;   // host:port the GET is sent to
    } cases[] = {
        {"the same host on another port", same_host.authority()},
        {"another host", other_host.authority()},
        {"port 80 of the same host", port80_first.authority()},
        {"port 80 of another host", port80_second.authority()},
    };
    int case_number = 0;
    for (const auto& [what, target] : cases) {
        const std::string file = "moved-" + std::to_string(++case_number) + ".bin";
        const std::string address = address_of("redirect-get/" + target + "/generate/64K/" + file);
        auto task = on_download_clicked(win(), address);
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return task->is_complete.load() || shows_retry(row); }, 30s)) << what;
        EXPECT_FALSE(task->is_complete.load()) << what;
        EXPECT_EQ(label_of(row->speed_label),
                  "Stopped: the server sent it to another address, which must not get its password or cookies.")
            << what;
        EXPECT_FALSE(fs::exists(downloads_dir() / file)) << what;
    }
    spin_for(200ms);
    if (GetParam() == Secret::cookie) screenshot("download-sent-elsewhere");

    // The first server had each GET, with its secret: the download was made as asked.
    int first_gets = 0;
    for (const auto& request : server.requests()) {
        if (request["method"] != "GET") continue;
        ++first_gets;
        const char* header = GetParam() == Secret::cookie ? "Cookie" : "Authorization";
        EXPECT_EQ(request["headers"].value(header, ""), GetParam() == Secret::cookie ? kCookie : kAuthorization)
            << request.dump();
    }
    EXPECT_GE(first_gets, 4);

    // No stranger heard of any of it.
    for (const HttpTestServer* stranger : {&same_host, &other_host, &port80_first, &port80_second}) {
        const Json heard = stranger->requests();
        EXPECT_TRUE(heard.empty()) << stranger->authority() << ": " << heard.dump();
        for (const auto& request : heard) {
            EXPECT_FALSE(request["headers"].contains("Cookie")) << stranger->authority() << request.dump();
            EXPECT_FALSE(request["headers"].contains("Authorization")) << stranger->authority() << request.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachSecret, GetRedirectedSecrets,
                         ::testing::Values(Secret::preferences_password, Secret::typed_password, Secret::cookie),
                         [](const ::testing::TestParamInfo<Secret>& info) { return name_of(info.param); });

// A remote engine cannot reach a gate on this machine: its downloads go direct to their own
// host, and to any other host through a proxy no program can hold.
class RemoteEngineGetRedirectedSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(downloads_dir(), ignored);
        fs::create_directories(downloads_dir());
        remote.emplace(port);
        Json settings = remote_engine_settings(port, remote->secret(), remote_location.path());
        settings["cookies_txt"] = "1";
        write_config(settings);
        write_file(home_dir() / ".plumo" / "cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tlocal-one\n");
        harness.emplace();
        ASSERT_TRUE(win().engine().remote_successful);
        win().scheduler_currently_downloading() = true;
    }
    MainWindow& win() { return harness->win(); }

    TempDir served;
    HttpTestServer server{served.path()};
    HttpTestServer port80_first{served.path(), {"--port", "80"}, "127.0.0.1"};
    HttpTestServer port80_second{served.path(), {"--port", "80"}, "127.0.0.2"};
    HttpTestServer other_host{served.path(), {}, "127.0.0.2"};
    TempDir remote_location;
    int port = free_local_port();
    std::optional<SecondEngine> remote;
    std::optional<AppHarness> harness;
};

TEST_F(RemoteEngineGetRedirectedSecrets, reachNoOtherHostWhateverListensOnPort80) {
    for (const HttpTestServer* target : {&other_host, &port80_second}) {
        auto task = on_download_clicked(win(), server.url("redirect-get/" + target->authority() + "/generate/64K/remote.bin"));
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return task->is_complete.load() || shows_retry(row); }, 60s)) << target->authority();
        EXPECT_FALSE(task->is_complete.load()) << target->authority();
        EXPECT_EQ(label_of(row->speed_label),
                  "Stopped: the server sent it to another address, which must not get its password or cookies.");
    }
    EXPECT_FALSE(server.requests().empty());
    for (const HttpTestServer* stranger : {&other_host, &port80_first, &port80_second}) {
        EXPECT_TRUE(stranger->requests().empty()) << stranger->authority() << ": " << stranger->requests().dump();
    }
}

}  // namespace
}  // namespace plumo::test
