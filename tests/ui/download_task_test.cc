// The download task in regular mode, driven from the real window with the real engine and the
// project's HTTP test server: completion, pause and resume, stop, credentials, failures.
#include "alert_answers.h"
#include "download_test_support.h"
#include "download/stop_cleanup.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "window/main_window.h"
#include "secret_store.h"
#include "shown_rows.h"
#include "window/sidebar.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How many GETs the server saw; each must carry `value` in `header`.
int gets_carrying(const HttpTestServer& server, const char* header, const std::string& value) {
    int gets = 0;
    for (const auto& request : server.requests()) {
        if (request["method"] != "GET") continue;
        ++gets;
        EXPECT_EQ(request["headers"].value(header, ""), value) << request.dump();
    }
    return gets;
}

TEST_F(RegularDownload, runsFromTheUrlEntryToCompletion) {
    auto task = download_from_entry(win(), server.url("generate/300K/complete.bin"));
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return icon_of(row->pause_button) == "application-x-executable-symbolic"; }));

    EXPECT_EQ(label_of(row->filename_label), "complete.bin");
    EXPECT_EQ(label_of(row->speed_label), "Download complete.");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row->percentage_label)));
    EXPECT_TRUE(has_class(row->progress_bar, "success"));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(row->progress_bar), 1.0);
    EXPECT_EQ(tooltip_of(row->pause_button), "Open File");
    EXPECT_EQ(row->pause_face, PauseFace::open_file);
    EXPECT_EQ(icon_of(row->stop_button), "process-stop-symbolic");
    EXPECT_FALSE(has_class(row->stop_button, "destructive-action"));
    EXPECT_EQ(task->details().status, "Completed");
    EXPECT_EQ(task->speed.load(), 0);

    records_written(win());
    EXPECT_TRUE(state_files_in(records_dir()).empty());
    EXPECT_EQ(read_file(downloads_dir() / "complete.bin"), generated_content(300 * 1024));
    EXPECT_EQ(task->filepath(), (downloads_dir() / "complete.bin").string());

    // Clicking the completed row's button opens, never pauses or resumes.
    click(row->pause_button);
    spin_for(100ms);
    EXPECT_TRUE(task->is_complete);
    EXPECT_FALSE(task->paused);

    // Stopping a completed row only takes it off the list; the file stays.
    click(row->stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_TRUE(shown_tasks(win()).empty());
    spin_for(300ms);
    EXPECT_TRUE(fs::exists(downloads_dir() / "complete.bin"));
}

TEST_F(RegularDownload, pausesResumesAndStopsAThrottledDownload) {
    auto task = download_from_entry(win(), server.url("generate/8M/throttled.bin?rate=200000"));
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }, 15s));
    ASSERT_TRUE(spin_until([&] { return fs::exists(downloads_dir() / "throttled.bin.aria2"); }, 15s));
    EXPECT_EQ(state_of(*task)["paused"], false);
    EXPECT_EQ(task->state_file().filename(), task->engine_download()->gid() + ".plumo");
    EXPECT_EQ(task->state_file().parent_path(), records_dir()) << "states are kept in Plumo's own folder";

    click(row->pause_button);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row->pause_button) == "Resume"; }));
    EXPECT_EQ(icon_of(row->pause_button), "media-playback-start-symbolic");
    EXPECT_TRUE(task->paused);
    EXPECT_EQ(engine_status(*task)["status"], "paused");
    EXPECT_EQ(state_of(*task)["paused"], true);
    EXPECT_EQ(task->return_is_paused(), true);

    click(row->pause_button);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row->pause_button) == "Pause"; }));
    EXPECT_EQ(icon_of(row->pause_button), "media-playback-pause-symbolic");
    EXPECT_FALSE(task->paused);
    EXPECT_NE(engine_status(*task)["status"], "paused");
    EXPECT_EQ(state_of(*task)["paused"], false);

    const fs::path state_file = task->state_file();
    const std::string gid = task->engine_download()->gid();
    stop_confirmed(win(), row->stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_FALSE(is_shown(win(), *task));
    records_written(win());
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_TRUE(wait_until([&] {
        return !fs::exists(downloads_dir() / "throttled.bin") &&
               !fs::exists(downloads_dir() / "throttled.bin.aria2");
    }, 15s));
    // No trace in the engine's lists either.
    EXPECT_TRUE(wait_until([&] {
        try {
            task->api->call("aria2.tellStatus", Json::array({gid}));
            return false;
        } catch (const RpcError&) {
            return true;
        }
    }, 15s));
}

TEST_F(RegularDownload, learnsTheNameTheServerGivesAndStoresIt) {
    auto task = download_from_entry(win(), server.url("disposition/given.iso/generate/4M/x?rate=200000"));
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return label_of(row->filename_label) == "given.iso"; }, 15s));
    EXPECT_EQ(task->downloadname(), "given.iso");
    EXPECT_EQ(task->filepath(), (downloads_dir() / "given.iso").string());
    ASSERT_TRUE(spin_until([&] { return state_of(*task)["filename"] == "given.iso"; }));
    EXPECT_EQ(state_of(*task)["url"], server.url("disposition/given.iso/generate/4M/x?rate=200000"));
    EXPECT_EQ(state_of(*task)["video_options"], "{}");
    EXPECT_EQ(state_of(*task)["type"], "regular");
    task->stop();
}

TEST_F(RegularDownload, startsPausedWhenAskedOrWhenTheScheduleForbidsDownloading) {
    const struct {
        bool schedule_allows;
        bool paused;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& [schedule_allows, start_paused] : cases) {
        // "inclusive" with no time spans forbids downloading at every moment.
        win().appconf().set("schedule_mode", "inclusive");
        win().appconf().set("schedule_enabled", schedule_allows ? 0 : 1);
        ASSERT_TRUE(spin_until([&] { return win().scheduler_currently_downloading() == schedule_allows; }));
        DownloadRequest request;
        request.paused = start_paused;
        auto task = on_download_clicked(win(), server.url("generate/1M/held.bin?rate=100000"), request);
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return tooltip_of(row->pause_button) == "Resume"; }, 15s));
        EXPECT_TRUE(task->paused);
        EXPECT_EQ(engine_status(*task)["status"], "paused");
        // Only the user's pause is recorded: held by the schedule alone, it comes back waiting
        // for the schedule rather than paused for good.
        ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }));
        spin_for(300ms);
        EXPECT_EQ(state_of(*task)["paused"], start_paused);
        EXPECT_EQ(task->details().status, "Paused");
        task->stop();
    }
}

// --- credentials ---

class PasswordServer : public RegularDownload {
protected:
    void prepare() override {
        write_config({{"auth", auth()}, {"auth_username", "alice"}});
        ASSERT_TRUE(open_platform_secret_store()->store("auth_password", "s3cret-Pa55").ok());
    }
    virtual const char* auth() const { return "1"; }
};

TEST_F(PasswordServer, givesTheEngineTheCredentialsAsOptionsAndKeepsTheAddressClean) {
    testing::internal::CaptureStdout();
    const std::string url = server.url("auth/slow/generate/2M/secret.bin?rate=300000");
    auto task = download_from_entry(win(), url);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }, 15s));
    EXPECT_EQ(state_of(*task)["url"], url);
    EXPECT_EQ(task->url(), url);
    Json status = engine_status(*task);
    for (const auto& file : status["files"]) {
        for (const auto& uri : file["uris"]) EXPECT_EQ(uri["uri"], url);
    }
    Json options = task->api->call("aria2.getOption", Json::array({status["gid"]}));
    EXPECT_EQ(options["http-user"], "alice");

    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
    EXPECT_EQ(label_of(row->speed_label), "Download complete.");
    EXPECT_EQ(read_file(downloads_dir() / "secret.bin"), generated_content(2 * 1024 * 1024));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Authentication enabled."), std::string::npos);
    EXPECT_NE(printed.find("\"http-passwd\": \"********\""), std::string::npos);
    EXPECT_EQ(printed.find("s3cret-Pa55"), std::string::npos) << printed;
}

TEST_F(RegularDownload, aTypedPasswordStaysOutOfTheRowTheRecordAndTheLog) {
    testing::internal::CaptureStdout();
    const std::string clean = server.url("slow/generate/1M/named-later.bin?rate=100000");
    std::string with_user = clean;
    with_user.insert(with_user.find("://") + 3, "bob:hunter2@");
    auto task = download_from_entry(win(), with_user);
    // The address until the server's answer names the file (which a quick answer may do
    // before the row is first looked at), and never the address as typed.
    const std::string shown = label_of(row_of(task)->filename_label);
    EXPECT_TRUE(shown == clean || shown == "named-later.bin") << shown;
    EXPECT_EQ(task->url(), clean);
    // Kept in memory, for Retry.
    EXPECT_EQ(task->address_as_typed(), with_user);
    ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }, 15s));
    EXPECT_EQ(state_of(*task)["url"], clean);
    EXPECT_EQ(read_file(task->state_file()).find("hunter2"), std::string::npos);
    task->stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    // A failure above was written into the capture: shown here, or it would be lost.
    if (HasFailure()) std::cout << printed;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
}

TEST_F(RegularDownload, aPasswordTypedIntoTheAddressGoesToTheServerButNeverIntoTheEngineLists) {
    const std::string clean = server.url("auth/generate/200K/typed.bin");
    std::string typed = clean;
    typed.insert(typed.find("://") + 3, "alice:s3cret-Pa55@");
    auto task = download_from_entry(win(), typed);
    ASSERT_TRUE(spin_until([&] { return task->engine_download() != nullptr; }, 15s));
    const Json options = task->api->call("aria2.getOption", Json::array({task->engine_download()->gid()}));
    EXPECT_EQ(options["http-user"], "alice");

    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s)) << label_of(row_of(task)->speed_label);
    EXPECT_EQ(read_file(downloads_dir() / "typed.bin"), generated_content(200 * 1024));
    const Json status = engine_status(*task);
    EXPECT_EQ(status.dump().find("s3cret"), std::string::npos) << status.dump();
    for (const auto& file : status["files"]) {
        for (const auto& uri : file["uris"]) EXPECT_EQ(uri["uri"], clean);
    }
    const Json stopped = task->api->call("aria2.tellStopped", Json::array({0, 100}));
    EXPECT_EQ(stopped.dump().find("s3cret"), std::string::npos) << stopped.dump();
    EXPECT_GT(gets_carrying(server, "Authorization", "Basic YWxpY2U6czNjcmV0LVBhNTU="), 0);
}

TEST_F(RegularDownload, retryTriesAgainWithThePasswordTypedIntoTheAddress) {
    std::string typed = server.url("auth/status/404");
    typed.insert(typed.find("://") + 3, "alice:s3cret-Pa55@");
    auto failed = on_download_clicked(win(), typed);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(failed)); }, 30s));
    click(row_of(failed)->pause_button);
    ASSERT_EQ(win().downloads_snapshot().size(), 1u);
    auto fresh = task_at(win(), 0);
    ASSERT_NE(fresh, failed);
    EXPECT_EQ(fresh->url(), server.url("auth/status/404"));
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(fresh)); }, 30s));
    // Both tasks' requests went with it.
    int gets = 0;
    for (const auto& request : server.requests()) gets += request["method"] == "GET";
    EXPECT_GE(gets, 2);
    EXPECT_EQ(gets_carrying(server, "Authorization", "Basic YWxpY2U6czNjcmV0LVBhNTU="), gets);
}

TEST_F(RegularDownload, withoutCookiesOrPasswordTheEngineFollowsTheRedirectsItself) {
    // So that a pause, however long, ends with the redirects asked anew.
    const std::string url = server.url("redirect/2/generate/64K/followed.bin");
    auto task = on_download_clicked(win(), url);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 20s)) << label_of(row_of(task)->speed_label);
    EXPECT_EQ(engine_status(*task)["files"][0]["uris"][0]["uri"], url);
    int gets_of_the_first_address = 0;
    for (const auto& request : server.requests()) {
        gets_of_the_first_address += request["method"] == "GET" && request["path"] == "/redirect/2/generate/64K/followed.bin";
    }
    EXPECT_EQ(gets_of_the_first_address, 1);
}

class PasswordServerWithoutAuth : public PasswordServer {
    const char* auth() const override { return "0"; }
};

TEST_F(PasswordServerWithoutAuth, failsWithAuthorizationFailedAndOffersRetry) {
    auto task = download_from_entry(win(), server.url("auth/generate/100K/secret.bin"));
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row); }, 20s));
    EXPECT_EQ(label_of(row->speed_label), "Authorization failed: the server asks for a password (401)");
    EXPECT_EQ(tooltip_of(row->speed_label), "An error occurred: 24 \u2014 Authorization failed.");
    EXPECT_TRUE(has_class(row->progress_bar, "error"));
    EXPECT_TRUE(task->cancelled);
    EXPECT_EQ(task->details().status, "Failed");
    Json options = task->api->call("aria2.getOption", Json::array({task->engine_download()->gid()}));
    EXPECT_FALSE(options.contains("http-user"));
}

// --- failures ---

TEST_F(RegularDownload, reportsTheEngineErrorCodeOfAnyOtherFailure) {
    auto task = download_from_entry(win(), server.url("missing.bin"));
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row); }, 20s));
    // What happened in plain words; the engine's code and reason on hover and in the details.
    EXPECT_EQ(label_of(row->speed_label), "The server has no file at this address (404)");
    EXPECT_EQ(tooltip_of(row->speed_label), "An error occurred: 3 \u2014 Resource not found");
    EXPECT_EQ(task->details().message,
              "The server has no file at this address (404)\nAn error occurred: 3 \u2014 Resource not found");
    EXPECT_TRUE(has_class(row->progress_bar, "error"));
    // Clicking a failed row's button retries, never pauses.
    EXPECT_FALSE(task->paused);
}

TEST_F(RegularDownload, endsAtOnceWithAMessageBeforeTheEngineIsAsked) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_local_port()) + "/file.bin";
    const struct {
        std::string url;
        std::string message;
        bool retry;   // else only Stop: the same address can never pass
    } cases[] = {
        {"http://", "This is not a valid URL.", false},
        {"gopher://127.0.0.1/file.bin", "This is not a valid URL.", false},
        {"http://exa mple.org/file.bin", "This is not a valid URL.", false},
        {"htp://127.0.0.1/file.bin", "This is not a valid URL.", false},
        {refused, "Couldn't reach the server", true},
        {"http://nosuch.invalid/file.bin", "Couldn't reach the server", true},
    };
    for (const auto& [url, message, retry] : cases) {
        SCOPED_TRACE(url);
        auto task = on_download_clicked(win(), url);
        RowProbe row = row_of(task);
        // Every one of them is a failed row: in "Failed" alone, settled for "Pause All".
        ASSERT_TRUE(spin_until([&] { return task->row_state()->look() == RowLook::failed; }, 20s))
            << label_of(row->speed_label);
        spin_for(100ms);
        EXPECT_EQ(label_of(row->speed_label), message);
        EXPECT_TRUE(has_class(row->progress_bar, "error"));
        EXPECT_EQ(task->row_state()->filters(), filter_bit(DownloadFilter::failed));
        EXPECT_TRUE(task->row_state()->view().settled);
        EXPECT_EQ(task->details().status, "Failed");
        if (retry) EXPECT_TRUE(shows_retry(row));
        // An address that can never pass offers no button that pauses or retries it.
        EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(row->pause_button)), retry);
        if (retry) {
            // The connection's own words, on hover.
            EXPECT_TRUE(tooltip_of(row->speed_label).starts_with("An error occurred: ")) << tooltip_of(row->speed_label);
            EXPECT_GT(tooltip_of(row->speed_label).size(), std::string("An error occurred: ").size());
        }
        EXPECT_FALSE(task->has_download());
        records_written(win());
        EXPECT_TRUE(state_files_in(records_dir()).empty());
    }
    spin_for(200ms);
    screenshot("download-failed-before-engine");
    EXPECT_TRUE(engine_knows_no_download(win()));
    // None counts as in progress; all are failed.
    win().downloads().set_filter(DownloadFilter::downloading);
    spin_for(100ms);
    EXPECT_EQ(shown_tasks(win()).size(), 0u);
    win().downloads().set_filter(DownloadFilter::failed);
    spin_for(100ms);
    EXPECT_EQ(shown_tasks(win()).size(), std::size(cases));
    win().downloads().set_filter(DownloadFilter::all);
}

class TorrentingOff : public RegularDownload {
    void prepare() override { write_config({{"torrent_enabled", "0"}}); }
};

TEST_F(TorrentingOff, aMagnetLinkNeverReachesTheEngine) {
    auto task = on_download_clicked(win(), "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return label_of(row->speed_label) == "Torrenting is disabled."; }));
    spin_for(300ms);
    EXPECT_FALSE(task->has_download());
    EXPECT_EQ(task->return_is_paused(), std::nullopt);
    EXPECT_TRUE(engine_knows_no_download(win()));
    // A failed row, which stays until it is stopped; Retry tries again once the setting allows it.
    EXPECT_TRUE(is_shown(win(), *task));
    EXPECT_TRUE(shows_retry(row));
    EXPECT_EQ(task->row_state()->filters(), filter_bit(DownloadFilter::failed));
    click(row->stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
}

// A server that refuses HEAD (405) but serves GET, as some do.
class HeadRefusingServer {
public:
    HeadRefusingServer() : port_(free_local_port()) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0) {
            throw std::runtime_error("cannot listen");
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~HeadRefusingServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    static constexpr std::string_view kBody = "served although HEAD was refused\n";

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string answer =
                request.starts_with("HEAD ")
                    ? std::string("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n")
                    : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                          "\r\nConnection: close\r\n\r\n" + std::string(kBody);
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(RegularDownload, aServerThatRefusesHeadStillGetsDownloadedFrom) {
    HeadRefusingServer refusing;
    auto task = on_download_clicked(win(), refusing.url("refused-head.txt"));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 20s))
        << label_of(row_of(task)->speed_label);
    EXPECT_EQ(read_file(downloads_dir() / "refused-head.txt"), HeadRefusingServer::kBody);
}

// --- cookies ---

class CookiesFromFile : public RegularDownload {
    void prepare() override {
        write_config({{"cookies_txt", "1"}});
        write_file(home_dir() / ".plumo" / "cookies.txt",
                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tlocal-one\n"
                   "127.0.0.1\tFALSE\t/other\tFALSE\t0\tpathbound\tnot-sent\n"
                   ".example.org\tTRUE\t/\tFALSE\t0\tforeign\tnot-sent\n");
    }
};

TEST_F(CookiesFromFile, eachDownloadSendsOnlyTheCookiesOfItsAddress) {
    auto task = on_download_clicked(win(), server.url("generate/64K/cookie.bin"));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 20s));
    EXPECT_GT(gets_carrying(server, "Cookie", "session=local-one"), 0);
}

// --- cookies and credentials after redirects ---

// A cookie and the password for the first host (127.0.0.1), and a second host (127.0.0.2) that
// downloads get sent to.
class SecretsOfTheFirstHost : public RegularDownload {
protected:
    void prepare() override {
        write_config({{"cookies_txt", "1"}, {"auth", "1"}, {"auth_username", "alice"}});
        ASSERT_TRUE(open_platform_secret_store()->store("auth_password", "s3cret-Pa55").ok());
        write_file(home_dir() / ".plumo" / "cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tlocal-one\n");
    }
    HttpTestServer second{served.path(), {"--user", "alice", "--password", "s3cret-Pa55"}, "127.0.0.2"};
};

TEST_F(SecretsOfTheFirstHost, neitherTheCookieNorThePasswordFollowsARedirectToAnotherHost) {
    const std::string elsewhere = "redirect-host/" + second.authority() + "/";
    const std::string here = "redirect-get/" + server.authority() + "/";
    const struct {
        std::string path;           // on the first host
        const char* file;
        bool completes;
        const char* message;        // when it does not
        std::string engine_address; // where the engine starts
    } cases[] = {
        // Sent to the second host by the first one's HEAD answer already.
        {elsewhere + "generate/64K/moved.bin", "moved.bin", true, nullptr, second.url("generate/64K/moved.bin")},
        {"auth/" + elsewhere + "generate/64K/after-login.bin", "after-login.bin", true, nullptr,
         second.url("generate/64K/after-login.bin")},
        {elsewhere + "auth/generate/64K/asked-there.bin", "asked-there.bin", false,
         "Authorization failed: the server asks for a password (401)",
         second.url("auth/generate/64K/asked-there.bin")},
        // Answered HEAD itself, and sends only the engine's GET to the second host: the engine
        // stops there rather than follow with the secrets.
        {"auth/redirect-get/" + second.authority() + "/generate/64K/get-moved.bin", "get-moved.bin", false,
         "Stopped: the server sent it to another address, which must not get its password or cookies.",
         server.url("auth/redirect-get/" + second.authority() + "/generate/64K/get-moved.bin")},
        // Redirects that stay on the first host keep both, at HEAD time and at download time.
        {"redirect/2/auth/generate/64K/same-host.bin", "same-host.bin", true, nullptr,
         server.url("auth/generate/64K/same-host.bin")},
        {here + "auth/generate/64K/get-same-host.bin", "get-same-host.bin", true, nullptr,
         server.url(here + "auth/generate/64K/get-same-host.bin")},
    };
    for (const auto& [path, file, completes, message, engine_address] : cases) {
        auto task = on_download_clicked(win(), server.url(path));
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return task->is_complete.load() || shows_retry(row); }, 30s)) << path;
        EXPECT_EQ(engine_status(*task)["files"][0]["uris"][0]["uri"], engine_address) << path;
        EXPECT_EQ(task->is_complete.load(), completes) << path << ": " << label_of(row->speed_label);
        if (completes) EXPECT_EQ(read_file(downloads_dir() / file), generated_content(64 * 1024)) << path;
        if (message) EXPECT_EQ(label_of(row->speed_label), message) << path;
    }

    const Json at_second = second.requests();
    EXPECT_FALSE(at_second.empty());
    for (const auto& request : at_second) {
        EXPECT_FALSE(request["headers"].contains("Cookie")) << request.dump();
        EXPECT_FALSE(request["headers"].contains("Authorization")) << request.dump();
        EXPECT_EQ(request["path"].get<std::string>().find("get-moved.bin"), std::string::npos) << request.dump();
    }
    int same_host_gets = 0;
    for (const auto& request : server.requests()) {
        const std::string path = request["path"];
        if (request["method"] != "GET" || path.find("same-host.bin") == std::string::npos) continue;
        ++same_host_gets;
        EXPECT_EQ(request["headers"].value("Cookie", ""), "session=local-one") << path;
        EXPECT_EQ(request["headers"].value("Authorization", ""), "Basic YWxpY2U6czNjcmV0LVBhNTU=") << path;
    }
    EXPECT_GE(same_host_gets, 3);   // same-host.bin once, get-same-host.bin before and after its redirect
}

// --- stop never deletes outside the download folder, nor what was there before ---

// A download whose name is that of a file the user has: it fails, or it is stopped before
// the engine wrote a byte. Either way the stop leaves the user's file alone.
TEST_F(RegularDownload, stopKeepsTheUsersFileThatHasTheDownloadsName) {
    const struct {
        const char* what;
        std::string url;
        bool paused;
        bool fails;
    } cases[] = {
        {"failed", server.url("status/404"), false, true},
        {"paused at once", server.url("generate/4M/x?rate=20000"), true, false},
    };
    for (const auto& [what, url, paused, fails] : cases) {
        write_file(downloads_dir() / "report.pdf", "mine");
        DownloadRequest request;
        request.downloadname = "report.pdf";
        request.paused = paused;
        auto task = on_download_clicked(win(), url, request);
        ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null() || shows_retry(row_of(task)); }, 15s)) << what;
        if (fails) ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 15s)) << what;
        const Json engine = engine_status(*task);
        ASSERT_FALSE(engine.is_null()) << what;
        EXPECT_EQ(engine["files"][0]["path"], (downloads_dir() / "report.pdf").string()) << what;
        stop_confirmed(win(), row_of(task)->stop_button);
        EXPECT_TRUE(wait_until([&] { return engine_knows_no_download(win()); }, 15s)) << what;
        spin_for(300ms);
        EXPECT_EQ(read_file(downloads_dir() / "report.pdf"), "mine") << what;
    }
}

TEST(StopCleanup, deletesPartialFilesOnlyInsideTheDownloadFolder) {
    TempDir root;
    const fs::path folder = root / "downloads";
    fs::create_directories(folder / "torrent" / "inner");
    write_file(root / "outside.bin", "keep");
    write_file(root / "outside.bin.aria2", "keep");
    write_file(folder / "partial.bin", "partial");
    write_file(folder / "partial.bin.aria2", "control");
    write_file(folder / "torrent" / "inner" / "a.bin", "a");
    write_file(folder / "torrent.aria2", "control");

    StopCleanup regular;
    regular.folder = folder.string();
    regular.engine_paths = {(folder / "partial.bin").string(), (root / "outside.bin").string()};
    stop_cleanup_now(regular);
    EXPECT_FALSE(fs::exists(folder / "partial.bin"));
    EXPECT_FALSE(fs::exists(folder / "partial.bin.aria2"));

    StopCleanup escaping;
    escaping.folder = folder.string();
    escaping.name = "../outside.bin";
    stop_cleanup_now(escaping);

    StopCleanup torrent;
    torrent.folder = folder.string();
    torrent.is_torrent = true;
    torrent.name = "torrent";
    torrent.torrent_files = {(folder / "torrent" / "inner" / "a.bin").string(), "/etc/hostname",
                             (folder / ".." / "outside.bin").string()};
    stop_cleanup_now(torrent);
    EXPECT_FALSE(fs::exists(folder / "torrent"));          // emptied folders go
    EXPECT_FALSE(fs::exists(folder / "torrent.aria2"));
    EXPECT_TRUE(fs::is_directory(folder));                 // the download folder stays

    EXPECT_EQ(read_file(root / "outside.bin"), "keep");
    EXPECT_EQ(read_file(root / "outside.bin.aria2"), "keep");
    EXPECT_TRUE(fs::exists("/etc/hostname"));

    // What was there before the download began stays, unless the engine's control file says
    // it is an unfinished download of its own; what came since goes.
    write_file(folder / "users.bin", "mine");
    write_file(folder / "continued.bin", "an earlier run's partial file");
    write_file(folder / "continued.bin.aria2", "control");
    fs::create_directories(folder / "Photos");
    write_file(folder / "Photos" / "a.jpg", "mine");
    const auto before = std::make_shared<const ExistingNames>(ExistingNames::of(folder));
    write_file(folder / "fresh.bin", "new");
    write_file(folder / "fresh.bin.aria2", "control");
    StopCleanup against_existing;
    against_existing.folder = folder.string();
    against_existing.existing_before = before;
    against_existing.engine_paths = {(folder / "users.bin").string(), (folder / "continued.bin").string(),
                                     (folder / "fresh.bin").string()};
    stop_cleanup_now(against_existing);
    EXPECT_EQ(read_file(folder / "users.bin"), "mine");
    EXPECT_FALSE(fs::exists(folder / "continued.bin"));
    EXPECT_FALSE(fs::exists(folder / "continued.bin.aria2"));
    EXPECT_FALSE(fs::exists(folder / "fresh.bin"));
    EXPECT_FALSE(fs::exists(folder / "fresh.bin.aria2"));
    StopCleanup torrent_in_users_folder;
    torrent_in_users_folder.folder = folder.string();
    torrent_in_users_folder.existing_before = before;
    torrent_in_users_folder.is_torrent = true;
    torrent_in_users_folder.name = "Photos";
    torrent_in_users_folder.torrent_files = {(folder / "Photos" / "a.jpg").string()};
    stop_cleanup_now(torrent_in_users_folder);
    EXPECT_EQ(read_file(folder / "Photos" / "a.jpg"), "mine");

    StopCleanup finished;
    finished.folder = folder.string();
    finished.keep_files = true;
    write_file(folder / "done.bin", "done");
    finished.engine_paths = {(folder / "done.bin").string()};
    stop_cleanup_now(finished);
    EXPECT_TRUE(fs::exists(folder / "done.bin"));
}

}  // namespace
}  // namespace plumo::test
