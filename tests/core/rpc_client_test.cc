#include "calls_together.h"
#include "child_process.h"
#include "engine_fixture.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "status_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::LocalEngine;
using test::SecondEngine;
using test::TempDir;
using test::wait_until;
using test::write_file;

// ---------------------------------------------------------------------------------------------
// Loopback helpers

int listening_socket(int* port, int backlog = 16) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    *port = ntohs(address.sin_port);
    return fd;
}

int connect_to_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A port that takes connections (the kernel completes them) but never answers, so a download
// from it stays active.
class SilentServer {
public:
    SilentServer() : fd_(listening_socket(&port_)) {}
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_;
};

// A loop on its own thread over a listening socket, ended through a pipe.
class LoopbackService {
public:
    LoopbackService() : listen_fd_(listening_socket(&port_)) {
        if (pipe(wake_) != 0) throw std::runtime_error("pipe");
    }
    virtual ~LoopbackService() {
        close(listen_fd_);
        close(wake_[0]);
        close(wake_[1]);
    }
    int port() const { return port_; }

protected:
    void start() { thread_ = std::thread([this] { run(); }); }
    void stop() {
        (void)!write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
    }
    virtual void run() = 0;

    int port_ = 0;
    int listen_fd_;
    int wake_[2];
    std::thread thread_;
};

// Forwards every connection to 127.0.0.1:`target_port` and counts the connections it took.
class CountingProxy : public LoopbackService {
public:
    explicit CountingProxy(int target_port) : target_port_(target_port) { start(); }
    ~CountingProxy() override { stop(); }
    int accepted() const { return accepted_; }

private:
    void run() override {
        std::map<int, int> peer;  // each side to the other
        while (true) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const auto& [fd, other] : peer) watched.push_back({fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents) break;
            if (watched[1].revents & POLLIN) {
                int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++accepted_;
                    int server = connect_to_loopback(target_port_);
                    if (server < 0) {
                        close(client);
                    } else {
                        peer[client] = server;
                        peer[server] = client;
                    }
                }
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (!watched[i].revents) continue;
                int fd = watched[i].fd;
                auto found = peer.find(fd);
                if (found == peer.end()) continue;  // closed with its partner just now
                char buffer[16384];
                ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0 || !send_all(found->second, buffer, static_cast<std::size_t>(got))) {
                    int other = found->second;
                    close(fd);
                    close(other);
                    peer.erase(fd);
                    peer.erase(other);
                }
            }
        }
        for (const auto& [fd, other] : peer) close(fd);
    }

    int target_port_;
    std::atomic<int> accepted_{0};
};

// Answers every HTTP request with whatever `respond` makes of its body, one request per
// connection, and keeps the bodies it was sent.
class CannedHttpServer : public LoopbackService {
public:
    struct Answer {
        int status;
        std::string body;
    };
    explicit CannedHttpServer(std::function<Answer(const std::string&)> respond)
        : respond_(std::move(respond)) {
        start();
    }
    ~CannedHttpServer() override { stop(); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run() override {
        while (true) {
            pollfd watched[] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            if (poll(watched, 2, -1) < 0) continue;
            if (watched[0].revents) break;
            int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client);
            close(client);
        }
    }

    void serve(int client) {
        std::string data;
        char buffer[4096];
        std::size_t header_end = std::string::npos;
        std::size_t body_length = 0;
        while (true) {
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    std::string headers = data.substr(0, header_end);
                    for (auto& c : headers) c = static_cast<char>(std::tolower(c));
                    std::size_t field = headers.find("content-length:");
                    if (field != std::string::npos)
                        body_length = std::stoul(headers.substr(field + 15));
                }
            }
            if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length)
                break;
            ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        std::string body = data.substr(header_end + 4, body_length);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(body);
        }
        Answer answer = respond_(body);
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Canned\r\n" +
                            "Content-Type: application/json\r\nConnection: close\r\n" +
                            "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" +
                            answer.body;
        send_all(client, reply.data(), reply.size());
    }

    std::function<Answer(const std::string&)> respond_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A JSON-RPC answer to `request_body` with its own id.
std::string echo_result(const std::string& request_body, const Json& result) {
    Json request = Json::parse(request_body);
    return Json{{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", result}}.dump();
}

std::set<std::string> gids_in(const Json& list) {
    std::set<std::string> gids;
    for (const auto& entry : list) gids.insert(entry.value("gid", ""));
    return gids;
}

std::set<std::string> all_engine_gids(Aria2Client& client) {
    std::set<std::string> gids;
    for (const Json& list : {client.call("aria2.tellActive"),
                             client.call("aria2.tellWaiting", Json::array({0, 1000})),
                             client.call("aria2.tellStopped", Json::array({0, 1000}))})
        gids.merge(gids_in(list));
    return gids;
}

RpcError caught_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const RpcError& error) {
        return error;
    }
    return RpcError(RpcError::Kind::bad_answer, -1, "no error was raised");
}

// A torrent of one small file, made with mktorrent.
fs::path make_torrent(const TempDir& folder, const std::string& file_name) {
    write_file(folder / file_name, std::string(40000, 'p'));
    const fs::path torrent = folder / (file_name + ".torrent");
    std::string error;
    auto mktorrent = ChildProcess::start(
        {"mktorrent", "-a", "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/announce",
         "-o", torrent.string(), (folder / file_name).string()},
        {}, &error);
    if (!mktorrent) throw std::runtime_error(error);
    mktorrent->wait();
    if (mktorrent->exit_status() != 0) throw std::runtime_error("mktorrent failed");
    return torrent;
}

// ---------------------------------------------------------------------------------------------
// Against the real local engine

class EngineClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() { engine_ = new LocalEngine(); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    Aria2Client& client() { return *engine_->client(); }
    static LocalEngine* engine_;
};

LocalEngine* EngineClientTest::engine_ = nullptr;

TEST_F(EngineClientTest, AddedDownloadIsListedAndRemovalLeavesNoTrace) {
    SilentServer silent;
    struct Case {
        const char* label;
        std::string uri;
        Json options;
        bool force;
        std::set<std::string> expected_status;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/x";
    const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.port()) + "/file.bin";
    const Case cases[] = {
        {"refused address, forced", refused, Json::object(), true, {"active", "waiting", "error"}},
        {"stalled server, forced", stalled, Json::object(), true, {"active", "waiting"}},
        {"stalled server, gentle", stalled, Json::object(), false, {"active", "waiting"}},
        {"added paused", stalled, Json{{"pause", "true"}}, true, {"paused"}},
    };
    for (const auto& [label, uri, options, force, expected_status] : cases) {
        SCOPED_TRACE(label);
        auto download = client().add_uris({uri}, options);
        ASSERT_TRUE(download);
        EXPECT_EQ(download->gid().size(), 16u);
        EXPECT_TRUE(expected_status.count(download->status())) << download->status();

        std::set<std::string> listed;
        for (const auto& each : client().get_downloads()) listed.insert(each->gid());
        EXPECT_TRUE(listed.count(download->gid()));

        download->remove(force);
        EXPECT_FALSE(all_engine_gids(client()).count(download->gid()));
        EXPECT_EQ(caught_error([&] { client().get_download(download->gid()); }).kind(),
                  RpcError::Kind::engine);
    }
}

TEST_F(EngineClientTest, RemovingAFinishedDownloadDropsItsResult) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/x";
    auto download = client().add_uris({refused});
    ASSERT_TRUE(wait_until([&] {
        download->refresh();
        return download->status() == "error";
    }));
    EXPECT_TRUE(gids_in(client().call("aria2.tellStopped", Json::array({0, 1000}))).count(download->gid()));
    download->remove();
    EXPECT_FALSE(all_engine_gids(client()).count(download->gid()));
    download->remove();  // a second removal finds nothing left and is no failure
}

TEST_F(EngineClientTest, PauseAndResumeReachTheEngine) {
    SilentServer silent;
    auto download = client().add_uris({"http://127.0.0.1:" + std::to_string(silent.port()) + "/a"});
    for (const auto& [action, expected] :
         {std::pair<std::function<void()>, std::set<std::string>>{[&] { download->pause(); }, {"paused"}},
          {[&] { download->resume(); }, {"active", "waiting"}},
          {[&] { download->pause(false); }, {"paused"}}}) {
        action();
        EXPECT_TRUE(wait_until([&] {
            download->refresh();
            return expected.count(download->status()) > 0;
        })) << download->status();
    }
    download->remove();
}

TEST_F(EngineClientTest, MissingDownloadGivesTheEnginesMessage) {
    RpcError error = caught_error([&] { client().get_download("0123456789abcdef"); });
    EXPECT_EQ(error.kind(), RpcError::Kind::engine);
    EXPECT_EQ(error.code(), 1);
    EXPECT_STREQ(error.what(), "GID 0123456789abcdef is not found");

    EngineDownload gone(engine_->client(), Json{{"gid", "0123456789abcdef"}});
    EXPECT_EQ(caught_error([&] { gone.refresh(); }).kind(), RpcError::Kind::engine);
}

TEST_F(EngineClientTest, WrongSecretIsRefusedByTheEngine) {
    auto wrong = Aria2Client::create("http://localhost", "6801", "not-the-secret");
    RpcError error = caught_error([&] { wrong->version(); });
    EXPECT_EQ(error.kind(), RpcError::Kind::engine);
    EXPECT_STREQ(error.what(), "Unauthorized");
}

TEST_F(EngineClientTest, MagnetLinkStartsAMetadataDownload) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    auto download = client().add_uris({"magnet:?xt=urn:btih:" + hash});
    EXPECT_EQ(download->name(), "[METADATA]" + hash);
    EXPECT_TRUE(download->is_torrent());
    EXPECT_TRUE(download->is_metadata());
    EXPECT_EQ(download->info_hash(), hash);
    download->remove();
    EXPECT_FALSE(all_engine_gids(client()).count(download->gid()));
}

TEST_F(EngineClientTest, ManyThreadsCallAtOnce) {
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 25;
    std::atomic<int> succeeded{0};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                try {
                    if ((t + i) % 2 == 0)
                        client().version();
                    else
                        client().get_downloads();
                    ++succeeded;
                } catch (const RpcError& error) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(error.what());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, kThreads * kCallsEach);
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(EngineClientTest, SequentialCallsReuseTheirConnection) {
    CountingProxy proxy(engine_->port());
    auto through_proxy =
        Aria2Client::create("http://127.0.0.1", std::to_string(proxy.port()), engine_->secret());
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(through_proxy->version().empty());
    EXPECT_GE(proxy.accepted(), 1);
    EXPECT_LE(proxy.accepted(), 2);
}

TEST_F(EngineClientTest, GlobalOptionsAreTheEngines) {
    Json options = client().global_options();
    EXPECT_EQ(options.value("dir", ""), engine_->download_dir().string());
    EXPECT_EQ(options.value("rpc-listen-port", ""), "6801");
    EXPECT_EQ(client().version(), client().call("aria2.getVersion").value("version", ""));
}

TEST_F(EngineClientTest, RawCallReturnsTheResultAsTheEngineSendsIt) {
    SilentServer silent;
    auto download = client().add_uris({"http://127.0.0.1:" + std::to_string(silent.port()) + "/a"});
    Json status = client().raw_call("aria2.tellStatus",
                                    Json::array({download->gid(), Json::array({"gid", "status"})}));
    EXPECT_EQ(status.size(), 2u);
    EXPECT_EQ(status.value("gid", ""), download->gid());
    download->remove();
}

TEST_F(EngineClientTest, WholeListingHoldsEveryStatus) {
    SilentServer silent;
    const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    auto active = client().add_uris({stalled + "a.bin"});
    auto paused = client().add_uris({stalled + "b.bin"}, Json{{"pause", "true"}});
    auto failed = client().add_uris({"http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/c"});
    ASSERT_TRUE(wait_until([&] {
        failed->refresh();
        return failed->status() == "error";
    }));

    std::map<std::string, std::string> listed;
    for (const auto& each : client().get_all_downloads()) listed[each->gid()] = each->status();
    EXPECT_TRUE(listed[active->gid()] == "active" || listed[active->gid()] == "waiting");
    EXPECT_EQ(listed[paused->gid()], "paused");
    EXPECT_EQ(listed[failed->gid()], "error");
    std::set<std::string> gids;
    for (const auto& [gid, status] : listed) gids.insert(gid);
    EXPECT_EQ(gids, all_engine_gids(client()));

    for (const auto& download : {active, paused, failed}) download->remove();
}

TEST_F(EngineClientTest, ListingHoldsEveryDownloadPastAThousandWaiting) {
    // 1,200 paused downloads, more than the first page of waiting ones; added a few hundred
    // to an exchange, as another client would.
    const std::string never = "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/";
    std::set<std::string> added;
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<std::pair<std::string, Json>> calls;
        for (int i = 0; i < 300; ++i) {
            calls.emplace_back("aria2.addUri",
                               Json::array({Json::array({never + std::to_string(batch * 300 + i)}), Json{{"pause", "true"}}}));
        }
        for (const Json& answer : client().multicall(calls)) {
            ASSERT_TRUE(answer.is_array() && answer[0].is_string()) << answer.dump();
            added.insert(answer[0].get<std::string>());
        }
    }
    ASSERT_EQ(added.size(), 1200u);

    std::set<std::string> scanned;
    for (const GidAndStatus& each : client().list_gids_and_statuses()) {
        if (added.count(each.gid)) {
            EXPECT_EQ(each.status, "paused");
            scanned.insert(each.gid);
        }
    }
    EXPECT_EQ(scanned, added);
    // The listing of whole records, and of a client of its own (which starts from the first
    // page), sees them all too.
    const auto own_client = client().with_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(8000)});
    for (Aria2Client* listing_client : {&client(), own_client.get()}) {
        std::set<std::string> listed;
        for (const auto& each : listing_client->get_all_downloads(Json::array({"gid"}))) {
            if (added.count(each->gid())) listed.insert(each->gid());
        }
        EXPECT_EQ(listed, added);
    }

    std::vector<std::pair<std::string, Json>> removals;
    for (const std::string& gid : added) removals.emplace_back("aria2.forceRemove", Json::array({gid}));
    client().multicall(removals);
    ASSERT_TRUE(wait_until([&] {
        std::size_t left = 0;
        for (const GidAndStatus& each : client().list_gids_and_statuses()) left += added.count(each.gid) && each.status != "removed";
        return left == 0;
    }));
    std::vector<std::pair<std::string, Json>> results;
    for (const std::string& gid : added) results.emplace_back("aria2.removeDownloadResult", Json::array({gid}));
    client().multicall(results);
}

TEST_F(EngineClientTest, ClientWithOtherTimeOutsReachesTheSameEngine) {
    auto quick = client().with_timeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(2000)});
    EXPECT_EQ(quick->endpoint(), client().endpoint());
    EXPECT_EQ(quick->version(), client().version());  // the secret came along

    SilentServer silent;  // takes the connection, never answers
    auto stalled = Aria2Client::create("http://127.0.0.1", std::to_string(silent.port()), "s")
                       ->with_timeouts({std::chrono::milliseconds(200), std::chrono::milliseconds(300)});
    EXPECT_EQ(caught_error([&] { stalled->get_all_downloads(); }).kind(), RpcError::Kind::transport);
}

TEST_F(EngineClientTest, StatusBatchAnswersEachDownloadWithOnlyTheAskedFields) {
    SilentServer silent;
    auto paused = client().add_uris({"http://127.0.0.1:" + std::to_string(silent.port()) + "/p.bin"},
                                    Json{{"pause", "true"}});
    const std::string gone = "0123456789abcdef";
    std::vector<StatusAnswer> answers =
        ask_statuses(client(), {{paused->gid(), false}, {gone, false}, {paused->gid(), true}});
    ASSERT_EQ(answers.size(), 3u);

    EXPECT_EQ(answers[0].status["gid"], paused->gid());
    EXPECT_EQ(answers[0].status["status"], "paused");
    for (const auto& [key, value] : answers[0].status.items()) {
        EXPECT_NE(std::find(followed_status_keys().begin(), followed_status_keys().end(), key),
                  followed_status_keys().end()) << key;
    }
    EXPECT_TRUE(answers[0].refusal.empty());
    // The one the engine does not have is refused alone, with the engine's reason.
    EXPECT_TRUE(answers[1].status.is_null());
    EXPECT_NE(answers[1].refusal.find(gone), std::string::npos) << answers[1].refusal;
    // Peers asked of a plain download: none, and its status still comes.
    EXPECT_EQ(answers[2].status["status"], "paused");
    EXPECT_EQ(answers[2].peers, Json::array());

    // Taken over a record, the fields not asked for stay.
    EngineDownload record(nullptr, Json{{"gid", paused->gid()}, {"status", "active"}, {"numPieces", "3"}});
    record.update(answers[0].status);
    EXPECT_TRUE(record.is_paused());
    EXPECT_EQ(record.raw()["numPieces"], "3");
    EXPECT_TRUE(ask_statuses(client(), {}).empty());
    paused->remove();
}

TEST(EngineClientFailure, StatusBatchOfAnEngineOutOfReachIsOneTransportError) {
    SilentServer silent;
    auto stalled = Aria2Client::create("http://127.0.0.1", std::to_string(silent.port()), "s",
                                       {std::chrono::milliseconds(200), std::chrono::milliseconds(300)});
    EXPECT_EQ(caught_error([&] { ask_statuses(*stalled, {{"a1", false}, {"b2", true}}); }).kind(),
              RpcError::Kind::transport);
}

TEST(EngineClientRequests, WholeListingIsOneMulticallWithTheTokenInEachCall) {
    CannedHttpServer server([](const std::string& body) {
        Json active = Json::array({Json{{"gid", "a1"}, {"status", "active"}}});
        Json stopped = Json::array({Json{{"gid", "c3"}, {"status", "complete"}}});
        return CannedHttpServer::Answer{
            200, echo_result(body, Json::array({Json::array({active}), Json::array({Json::array()}),
                                                Json::array({stopped})}))};
    });
    auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), "s3cret");
    std::vector<std::string> gids;
    for (const auto& each : client->get_all_downloads()) gids.push_back(each->gid());
    EXPECT_EQ(gids, (std::vector<std::string>{"a1", "c3"}));

    ASSERT_EQ(server.requests().size(), 1u);
    Json request = Json::parse(server.requests()[0]);
    EXPECT_EQ(request["method"], "system.multicall");
    Json expected = Json::array({
        Json{{"methodName", "aria2.tellActive"}, {"params", Json::array({"token:s3cret"})}},
        Json{{"methodName", "aria2.tellWaiting"}, {"params", Json::array({"token:s3cret", 0, 1000})}},
        Json{{"methodName", "aria2.tellStopped"}, {"params", Json::array({"token:s3cret", 0, 1000})}},
    });
    EXPECT_EQ(request["params"], Json::array({expected}));
}

TEST(EngineClientRequests, WatcherListingAsksOnlyTheUnknownAndSkipsEntriesOfOtherKinds) {
    // The first exchange lists every download with its gid and status; the second asks the
    // unknown ones in full. A remote engine is a stranger: its fields are read as a download's
    // record reads them (an integer written out, anything else ""), and entries without a gid
    // are not asked for.
    CannedHttpServer server([](const std::string& body) {
        const Json request = Json::parse(body);
        const Json& calls = request["params"][0];
        if (calls[0]["methodName"] == "aria2.tellActive") {
            Json active = Json::array({Json{{"gid", "a1"}, {"status", "active"}}, 5, Json{{"gid", 7}, {"status", "x"}},
                                       Json{{"gid", ""}, {"status", "active"}}, Json{{"gid", "b2"}, {"status", 3}},
                                       Json{{"gid", true}, {"status", "active"}}});
            Json waiting = Json::array({Json{{"gid", "w3"}, {"status", "paused"}}});
            return CannedHttpServer::Answer{
                200, echo_result(body, Json::array({Json::array({active}), Json::array({waiting}),
                                                    Json::array({Json::array()})}))};
        }
        Json answers = Json::array();
        for (const Json& call : calls) {
            const std::string gid = call["params"][1];
            answers.push_back(Json::array({Json{{"gid", gid}, {"status", "active"}}}));
        }
        return CannedHttpServer::Answer{200, echo_result(body, answers)};
    });
    auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), "s");
    StatusesByGid listed;
    const auto found = list_unknown_downloads(*client, {"a1"}, &listed);

    EXPECT_EQ(listed, (StatusesByGid{
                          {"a1", "active"}, {"7", "x"}, {"b2", "3"}, {"w3", "paused"}}));
    std::vector<std::string> gids;
    for (const auto& each : found) gids.push_back(each->gid());
    EXPECT_EQ(gids, (std::vector<std::string>{"7", "b2", "w3"}));
    ASSERT_EQ(server.requests().size(), 2u);
    const Json asked = Json::parse(server.requests()[1])["params"][0];
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0]["params"][1], "7");
    EXPECT_EQ(asked[1]["params"][1], "b2");
    EXPECT_EQ(asked[2]["params"][1], "w3");
}

TEST(EngineClientRequests, CallsAskedTogetherGetEachTheirOwnAnswer) {
    // One exchange for all the calls, each with the token; each call gets its own entry of
    // the answer: a result, the engine's refusal with its code and message, or, for an entry
    // a stranger wrote in another shape, a bad answer to that call alone.
    CannedHttpServer server([](const std::string& body) {
        const Json calls = Json::parse(body)["params"][0];
        Json answers = Json::array();
        for (const Json& call : calls) {
            const std::string gid = call["params"][1];
            if (gid == "refused") {
                answers.push_back(Json{{"code", 1}, {"message", "GID refused is not found"}});
            } else if (gid == "silent") {
                answers.push_back(Json{{"code", "x"}});
            } else if (gid == "two") {
                answers.push_back(Json::array({"OK", "OK"}));
            } else if (gid == "number") {
                answers.push_back(7);
            } else {
                answers.push_back(Json::array({gid + "-done"}));
            }
        }
        return CannedHttpServer::Answer{200, echo_result(body, answers)};
    });
    auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), "s3cret");
    std::vector<EngineCall> calls;
    for (const char* gid : {"a", "refused", "silent", "two", "number", "b"}) {
        calls.push_back({"aria2.forcePause", Json::array({gid})});
    }
    const std::vector<CallAnswer> answers = ask_together(*client, calls);

    ASSERT_EQ(server.requests().size(), 1u);
    const Json sent = Json::parse(server.requests()[0]);
    EXPECT_EQ(sent["method"], "system.multicall");
    ASSERT_EQ(sent["params"][0].size(), calls.size());
    EXPECT_EQ(sent["params"][0][1],
              (Json{{"methodName", "aria2.forcePause"}, {"params", Json::array({"token:s3cret", "refused"})}}));

    ASSERT_EQ(answers.size(), calls.size());
    EXPECT_EQ(answers[0].result, "a-done");
    EXPECT_FALSE(answers[0].refusal);
    const struct {
        std::size_t index;
        RpcError::Kind kind;
        int code;
        const char* message;
    } refusals[] = {
        {1, RpcError::Kind::engine, 1, "GID refused is not found"},
        {2, RpcError::Kind::engine, 0, "the engine refused the call"},
        {3, RpcError::Kind::bad_answer, 0, "the engine sent an answer of the wrong shape"},
        {4, RpcError::Kind::bad_answer, 0, "the engine sent an answer of the wrong shape"},
    };
    for (const auto& [index, kind, code, message] : refusals) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(answers[index].refusal);
        EXPECT_EQ(answers[index].refusal->kind(), kind);
        EXPECT_EQ(answers[index].refusal->code(), code);
        EXPECT_STREQ(answers[index].refusal->what(), message);
        EXPECT_TRUE(answers[index].result.is_null());
    }
    EXPECT_EQ(answers[5].result, "b-done");
    EXPECT_TRUE(ask_together(*client, {}).empty());
    EXPECT_EQ(server.requests().size(), 1u) << "no calls, no exchange";
}

TEST(EngineClientRequests, CallsAskedTogetherAreAllRefusedWhenTheExchangeFails) {
    // Fewer answers than calls can be matched to none of them; nothing listening is every
    // call's transport error.
    CannedHttpServer short_answer([](const std::string& body) {
        return CannedHttpServer::Answer{200, echo_result(body, Json::array({Json::array({"OK"})}))};
    });
    const int nobody = test::free_local_port();
    const struct {
        int port;
        RpcError::Kind kind;
    } cases[] = {{short_answer.port(), RpcError::Kind::bad_answer}, {nobody, RpcError::Kind::transport}};
    for (const auto& [port, kind] : cases) {
        SCOPED_TRACE(port);
        auto client = Aria2Client::create("http://127.0.0.1", std::to_string(port), "s");
        const auto answers = ask_together(*client, {{"aria2.unpause", Json::array({"a"})}, {"aria2.unpause", Json::array({"b"})}});
        ASSERT_EQ(answers.size(), 2u);
        for (const CallAnswer& answer : answers) {
            ASSERT_TRUE(answer.refusal);
            EXPECT_EQ(answer.refusal->kind(), kind);
            EXPECT_TRUE(answer.result.is_null());
        }
    }
}

TEST_F(EngineClientTest, WholeListingRefusedForAWrongSecret) {
    auto wrong = Aria2Client::create("http://localhost", "6801", "not-the-secret");
    RpcError refused = caught_error([&] { wrong->get_all_downloads(); });
    EXPECT_EQ(refused.kind(), RpcError::Kind::engine);
    EXPECT_STREQ(refused.what(), "Unauthorized");
}

// ---------------------------------------------------------------------------------------------
// Failures that do not come from the engine

TEST(EngineClientFailure, NothingListeningIsATransportError) {
    const int port = test::free_local_port();
    auto client = Aria2Client::create("http://127.0.0.1", std::to_string(port), "s");
    RpcError error = caught_error([&] { client->version(); });
    EXPECT_EQ(error.kind(), RpcError::Kind::transport);
    const std::string prefix =
        "cannot reach the engine at http://127.0.0.1:" + std::to_string(port) + "/jsonrpc: ";
    EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix);
    EXPECT_GT(std::string(error.what()).size(), prefix.size());  // curl's own words follow
}

TEST(EngineClientFailure, CredentialsInTheAddressStayOutOfMessages) {
    const int port = test::free_local_port();
    auto client = Aria2Client::create("http://user:hunter2@127.0.0.1", std::to_string(port), "s");
    std::string text = caught_error([&] { client->version(); }).what();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(EngineClientFailure, AnswersAreSortedByWhatWentWrong) {
    using Answer = CannedHttpServer::Answer;
    struct Case {
        const char* label;
        std::function<Answer(const std::string&)> respond;
        RpcError::Kind kind;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"server error without JSON-RPC", [](auto&) { return Answer{500, "oops"}; },
         RpcError::Kind::http_status, 500, ""},
        {"not found with an unrelated JSON body", [](auto&) { return Answer{404, "{\"a\": 1}"}; },
         RpcError::Kind::http_status, 404, ""},
        {"engine error in a 400 answer",
         [](auto&) {
             return Answer{400, R"({"id":"x","jsonrpc":"2.0","error":{"code":1,"message":"Invalid GID zz"}})"};
         },
         RpcError::Kind::engine, 1, "Invalid GID zz"},
        {"engine error in a 200 answer",
         [](auto&) {
             return Answer{200, R"({"id":"x","jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"}})"};
         },
         RpcError::Kind::engine, -32601, "Method not found"},
        {"200 that is not JSON", [](auto&) { return Answer{200, "<html>hello</html>"}; },
         RpcError::Kind::bad_answer, 0, ""},
        {"200 without a result", [](auto&) { return Answer{200, R"({"jsonrpc":"2.0"})"}; },
         RpcError::Kind::bad_answer, 0, ""},
        {"200 for another call",
         [](auto&) { return Answer{200, R"({"id":"someone-else","jsonrpc":"2.0","result":"OK"})"}; },
         RpcError::Kind::bad_answer, 0, ""},
    };
    for (const auto& [label, respond, kind, code, message] : cases) {
        SCOPED_TRACE(label);
        CannedHttpServer server(respond);
        auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), "s");
        RpcError error = caught_error([&] { client->call("aria2.tellStatus", Json::array({"zz"})); });
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.code(), code);
        if (!message.empty()) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// An answer to `request_body` with its own id around `result_text`, which may be any text.
std::string answer_with_result_text(const std::string& request_body, const std::string& result_text) {
    return R"({"jsonrpc":"2.0","id":)" + Json::parse(request_body)["id"].dump() + R"(,"result":)" + result_text + "}";
}

TEST(EngineClientFailure, AnswersOfTheWrongShapeOrNestedTooDeepAreRpcErrors) {
    using Answer = CannedHttpServer::Answer;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // What the fake engine answers to each method; the status of the download it names.
    using Responder = std::function<Answer(const std::string& method, const std::string& body)>;
    auto result_for = [](std::map<std::string, std::string> results) -> Responder {
        return [results](const std::string& method, const std::string& body) {
            const auto found = results.find(method);
            return Answer{200, answer_with_result_text(body, found == results.end() ? "\"OK\"" : found->second)};
        };
    };
    struct Case {
        const char* label;
        Responder respond;
        std::function<void(Aria2Client&)> call;
        RpcError::Kind kind;
    };
    const Case cases[] = {
        {"a result nested 100000 deep", result_for({{"aria2.tellStatus", deep}}),
         [](Aria2Client& c) { c.call("aria2.tellStatus", Json::array({"1"})); }, RpcError::Kind::bad_answer},
        {"an error nested 100000 deep in a 400 answer",
         [&](const std::string&, const std::string&) {
             return Answer{400, R"({"id":"x","jsonrpc":"2.0","error":{"code":1,"message":)" + deep + "}}"};
         },
         [](Aria2Client& c) { c.version(); }, RpcError::Kind::http_status},
        {"a listing nested 100000 deep", result_for({{"system.multicall", deep}}),
         [](Aria2Client& c) { c.get_all_downloads(); }, RpcError::Kind::bad_answer},
        {"a number for the new download's identifier", result_for({{"aria2.addUri", "42"}}),
         [](Aria2Client& c) { c.add_uris({"http://127.0.0.1/x"}); }, RpcError::Kind::bad_answer},
        {"a text for the new download's status",
         result_for({{"aria2.addUri", R"("2089b05ecca3d829")"}, {"aria2.tellStatus", R"("active")"}}),
         [](Aria2Client& c) { c.add_uris({"http://127.0.0.1/x"}); }, RpcError::Kind::bad_answer},
        {"null for a torrent's identifier", result_for({{"aria2.addTorrent", "null"}}),
         [](Aria2Client& c) {
             TempDir folder;
             write_file(folder / "t.torrent", "d4:infoe");
             c.add_torrent((folder / "t.torrent").string());
         },
         RpcError::Kind::bad_answer},
        {"an object for a list", result_for({{"aria2.tellActive", R"({"gid":"1"})"}}),
         [](Aria2Client& c) { c.get_downloads(); }, RpcError::Kind::bad_answer},
        {"a listing of texts", result_for({{"system.multicall", R"(["a", "b", "c"])"}}),
         [](Aria2Client& c) { c.get_all_downloads(); }, RpcError::Kind::bad_answer},
        {"a listing whose lists are numbers", result_for({{"system.multicall", "[[1], [2], [3]]"}}),
         [](Aria2Client& c) { c.get_all_downloads(); }, RpcError::Kind::bad_answer},
        {"a fault whose code and message are of other types",
         result_for({{"system.multicall", R"([{"code": "1", "message": 7}, [[]], [[]]])"}}),
         [](Aria2Client& c) { c.get_all_downloads(); }, RpcError::Kind::engine},
        // The watcher's listing, read from the answer's text, leaves these to the usual reading.
        {"a watcher listing nested 100000 deep", result_for({{"system.multicall", deep}}),
         [](Aria2Client& c) { list_unknown_downloads(c, {}); }, RpcError::Kind::bad_answer},
        {"a watcher listing whose lists are numbers", result_for({{"system.multicall", "[[1], [2], [3]]"}}),
         [](Aria2Client& c) { list_unknown_downloads(c, {}); }, RpcError::Kind::bad_answer},
        {"a watcher listing of two lists", result_for({{"system.multicall", "[[[]], [[]]]"}}),
         [](Aria2Client& c) { list_unknown_downloads(c, {}); }, RpcError::Kind::bad_answer},
        {"a watcher listing with a fault in place of a list",
         result_for({{"system.multicall", R"([[[]], {"code": 1, "message": "refused"}, [[]]])"}}),
         [](Aria2Client& c) { list_unknown_downloads(c, {}); }, RpcError::Kind::engine},
        {"a list for the version", result_for({{"aria2.getVersion", R"({"version": [1, 37]})"}}),
         [](Aria2Client& c) { c.version(); }, RpcError::Kind::bad_answer},
        {"an error whose code is a fraction and message a list",
         [](const std::string&, const std::string&) {
             return Answer{400, R"({"id":"x","jsonrpc":"2.0","error":{"code":1.5,"message":["x"]}})"};
         },
         [](Aria2Client& c) { c.call("aria2.pause", Json::array({"1"})); }, RpcError::Kind::engine},
        {"an error that is a text", [](const std::string&, const std::string& body) {
             return Answer{200, R"({"jsonrpc":"2.0","id":)" + Json::parse(body)["id"].dump() + R"(,"error":"no"})"};
         },
         [](Aria2Client& c) { c.call("aria2.pause", Json::array({"1"})); }, RpcError::Kind::bad_answer},
        {"a numeric id", [](const std::string&, const std::string&) {
             return Answer{200, R"({"jsonrpc":"2.0","id":5,"result":"OK"})"};
         },
         [](Aria2Client& c) { c.call("aria2.pause", Json::array({"1"})); }, RpcError::Kind::bad_answer},
    };
    for (const auto& [label, respond, call, kind] : cases) {
        SCOPED_TRACE(label);
        CannedHttpServer server([&respond](const std::string& body) {
            return respond(Json::parse(body)["method"].get<std::string>(), body);
        });
        auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), "");
        RpcError error = caught_error([&] { call(*client); });
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_NE(error.code(), -1) << "an RpcError was raised";
    }
}

TEST(EngineDownloadFields, ValuesOfOtherTypesReadAsAbsent) {
    const std::string records[] = {
        R"({"gid": 5, "status": {"s": 3}, "files": {"path": "/x"}, "totalLength": [1], "completedLength": {"a": 1},
            "downloadSpeed": "fast", "uploadLength": null, "bittorrent": "yes", "followedBy": "abcd",
            "infoHash": null, "errorCode": 1.5, "errorMessage": [], "dir": false, "seeder": true})",
        R"({"files": [7, {"path": 9, "length": "x", "uris": "http://m/a"}, {"uris": [3, {"uri": []}]}]})",
        R"(["not", "an", "object"])",
        R"("text")",
        "null",
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        EngineDownload download(nullptr, Json::parse(record));
        EXPECT_EQ(download.status(), "");
        EXPECT_EQ(download.error_message(), "");
        EXPECT_EQ(download.dir(), "");
        EXPECT_EQ(download.info_hash(), "");
        EXPECT_EQ(download.progress(), 0.0);
        EXPECT_EQ(download.total_length(), 0);
        EXPECT_EQ(download.download_speed(), 0);
        EXPECT_EQ(download.upload_length(), 0);
        EXPECT_FALSE(download.eta().has_value());
        EXPECT_TRUE(download.followed_by().empty());
        EXPECT_FALSE(download.seeder());
        EXPECT_NO_THROW(download.name());
        EXPECT_NO_THROW(download.is_metadata());
        for (const EngineFile& file : download.files()) {
            EXPECT_EQ(file.length, 0);
            EXPECT_TRUE(file.uris.empty());
        }
    }
}

TEST(EngineClientRequests, AreJsonRpcWithTheTokenFirstAndUniqueIds) {
    CannedHttpServer server([](const std::string& body) {
        return CannedHttpServer::Answer{200, echo_result(body, "OK")};
    });
    for (const auto& [secret, expect_token] : {std::pair{std::string("s3cret"), true},
                                               {std::string(), false}}) {
        SCOPED_TRACE(secret);
        auto client = Aria2Client::create("http://127.0.0.1", std::to_string(server.port()), secret);
        EXPECT_EQ(client->call("aria2.pause", Json::array({"2089b05ecca3d829"})), "OK");
        EXPECT_EQ(client->call("aria2.pause", Json::array({"2089b05ecca3d829"})), "OK");
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Json request = Json::parse(requests[i]);
        EXPECT_EQ(request["jsonrpc"], "2.0");
        EXPECT_EQ(request["method"], "aria2.pause");
        ids.insert(request["id"].dump());
        Json expected_params = i < 2 ? Json::array({"token:s3cret", "2089b05ecca3d829"})
                                     : Json::array({"2089b05ecca3d829"});
        EXPECT_EQ(request["params"], expected_params);
    }
    EXPECT_EQ(ids.size(), 4u);  // every call its own id, across clients too
}

TEST(EngineClientRequests, UnreadableTorrentFileIsReportedWithItsReason) {
    TempDir folder;
    auto client = Aria2Client::create("http://127.0.0.1", std::to_string(test::free_local_port()), "");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {(folder / "missing.torrent").string(), "No such file or directory"},
        {folder.path().string(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        RpcError error = caught_error([&] { client->add_torrent(path); });
        EXPECT_EQ(error.kind(), RpcError::Kind::local_file);
        EXPECT_EQ(error.what(), "cannot read " + path + ": " + reason);
    }
}

TEST(EngineClientRequests, LoopbackNeverGoesThroughAProxyButOtherHostsMay) {
    auto answering = [](const char* who) {
        return [who](const std::string& body) {
            return CannedHttpServer::Answer{200, echo_result(body, who)};
        };
    };
    CannedHttpServer engine(answering("direct"));
    CannedHttpServer proxy(answering("via proxy"));
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("http_proxy"); }
    } unset;

    const std::string port = std::to_string(engine.port());
    for (const auto& [host, expected] : {std::pair{"http://127.0.0.1", "direct"},
                                         {"http://localhost", "direct"},
                                         {"http://engine.invalid", "via proxy"}}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Aria2Client::create(host, port, "")->call("aria2.getVersion"), expected);
    }
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// A remote-style engine: another aria2c on another port, with a secret

TEST(RemoteEngineClient, DrivesAnEngineOnAnotherPort) {
    SecondEngine remote(test::free_local_port());
    auto client = remote.client();
    EXPECT_EQ(client->endpoint(), "http://127.0.0.1:" + std::to_string(remote.port()) + "/jsonrpc");
    EXPECT_FALSE(client->version().empty());
    EXPECT_EQ(client->global_options().value("dir", ""), remote.download_dir().string());

    SilentServer silent;
    auto download = client->add_uris({"http://127.0.0.1:" + std::to_string(silent.port()) + "/f.iso"});
    EXPECT_EQ(download->name(), "f.iso");
    download->remove();
    EXPECT_FALSE(all_engine_gids(*client).count(download->gid()));
}

TEST(RemoteEngineClient, TorrentFileReachesTheEngineWithOrWithoutAFolder) {
    SecondEngine remote(test::free_local_port());
    TempDir source;
    TempDir elsewhere;
    const fs::path torrent = make_torrent(source, "small.bin");
    struct Case {
        const char* label;
        Json options;
        fs::path expected_dir;
    };
    const Case cases[] = {
        {"no options", Json::object(), remote.download_dir()},
        {"own folder", Json{{"dir", elsewhere.path().string()}}, elsewhere.path()},
    };
    for (const auto& [label, options, expected_dir] : cases) {
        SCOPED_TRACE(label);
        const std::string gid = remote.client()->add_torrent(torrent.string(), options);
        ASSERT_EQ(gid.size(), 16u);
        auto download = remote.client()->get_download(gid);
        EXPECT_EQ(download->dir(), expected_dir.string());
        EXPECT_EQ(download->name(), "small.bin");
        EXPECT_TRUE(download->is_torrent());
        EXPECT_FALSE(download->is_metadata());
        EXPECT_EQ(download->total_length(), 40000);
        download->remove();
    }
}

TEST(RemoteEngineClient, ShutdownEndsTheEngine) {
    SecondEngine remote(test::free_local_port());
    remote.client()->shutdown();
    EXPECT_TRUE(remote.process().wait_for(std::chrono::seconds(10)));
}

// ---------------------------------------------------------------------------------------------
// Fields derived from the engine's records

TEST(EngineDownloadFields, AreDerivedFromTheEnginesRecord) {
    struct Case {
        const char* label;
        const char* record;
        std::string name;
        bool is_torrent;
        bool is_metadata;
        bool seeder;
        double progress;
        std::optional<long long> eta_seconds;
        std::string total;
    };
    const Case cases[] = {
        {"magnet metadata as aria2 reports it",
         R"({"bittorrent":{"announceList":[]},"completedLength":"0","downloadSpeed":"0",
             "files":[{"completedLength":"0","index":"1","length":"0",
                       "path":"[METADATA]0123456789abcdef0123456789abcdef01234567","selected":"true","uris":[]}],
             "gid":"08d7b7af3a407892","infoHash":"0123456789abcdef0123456789abcdef01234567",
             "seeder":"false","status":"active","totalLength":"0"})",
         "[METADATA]0123456789abcdef0123456789abcdef01234567", true, true, false, 0.0, std::nullopt, "0.00 B"},
        {"magnet metadata without a file path",
         R"({"bittorrent":{},"files":[{"path":"","uris":[]}],"gid":"1","infoHash":"abcdef0123",
             "status":"waiting","totalLength":"0"})",
         "[METADATA]abcdef0123", true, true, false, 0.0, std::nullopt, "0.00 B"},
        {"torrent with its name, seeding",
         R"({"bittorrent":{"info":{"name":"Big Album"},"mode":"multi"},"completedLength":"1572864",
             "downloadSpeed":"0","files":[{"path":"/dl/Big Album/01.flac","uris":[]}],"gid":"2",
             "seeder":"true","status":"active","totalLength":"1572864"})",
         "Big Album", true, false, true, 100.0, std::nullopt, "1.50 MiB"},
        {"torrent whose files the engine checks, called a seeder before it knows",
         R"({"bittorrent":{"info":{"name":"distro.iso"}},"completedLength":"393216",
             "downloadSpeed":"0","files":[{"path":"/dl/distro.iso","uris":[]}],"gid":"3",
             "seeder":"true","status":"active","totalLength":"1572864"})",
         "distro.iso", true, false, false, 25.0, std::nullopt, "1.50 MiB"},
        {"torrent half done",
         R"({"bittorrent":{"info":{"name":"distro.iso"}},"completedLength":"786432",
             "downloadSpeed":"1024","files":[{"path":"/dl/distro.iso","uris":[]}],"gid":"3",
             "seeder":"false","status":"active","totalLength":"1572864"})",
         "distro.iso", true, false, false, 50.0, 768, "1.50 MiB"},
        {"plain http with its file",
         R"({"completedLength":"100","downloadSpeed":"30","gid":"4","status":"active",
             "files":[{"path":"/home/u/Downloads/file.zip","uris":[{"status":"used","uri":"http://h/x/file.zip"}]}],
             "totalLength":"400"})",
         "file.zip", false, false, false, 25.0, 10, "400.00 B"},
        {"http not started, query string and escapes",
         R"({"completedLength":"0","downloadSpeed":"0","gid":"5","status":"waiting",
             "files":[{"path":"","uris":[{"status":"waiting","uri":"http://example.com/a/report%20final.pdf?token=1#top"}]}],
             "totalLength":"0"})",
         "report final.pdf", false, false, false, 0.0, std::nullopt, "0.00 B"},
        {"query string right after the segment",
         R"({"gid":"6","status":"active","downloadSpeed":"5000","totalLength":"0",
             "files":[{"path":"","uris":[{"uri":"http://127.0.0.1:8080/get?id=7&name=a/b"}]}]})",
         "get", false, false, false, 0.0, std::nullopt, "0.00 B"},
        {"big download",
         R"({"gid":"7","status":"paused","completedLength":"1073741824","downloadSpeed":"0",
             "totalLength":"5368709120","files":[{"path":"/d/disk.img"}]})",
         "disk.img", false, false, false, 20.0, std::nullopt, "5.00 GiB"},
    };
    for (const auto& [label, record, name, is_torrent, is_metadata, seeder, progress, eta, total] :
         cases) {
        SCOPED_TRACE(label);
        EngineDownload download(nullptr, Json::parse(record));
        EXPECT_EQ(download.name(), name);
        EXPECT_EQ(download.is_torrent(), is_torrent);
        EXPECT_EQ(download.is_metadata(), is_metadata);
        EXPECT_EQ(download.seeder(), seeder);
        EXPECT_DOUBLE_EQ(download.progress(), progress);
        auto actual_eta = download.eta();
        EXPECT_EQ(actual_eta.has_value(), eta.has_value());
        if (actual_eta && eta) {
            EXPECT_EQ(actual_eta->count(), *eta);
        }
        EXPECT_EQ(download.total_length_string(), total);
    }
}

TEST(EngineDownloadFields, StatusFlagsFilesAndErrors) {
    EngineDownload download(nullptr, Json::parse(R"({
        "gid":"2089b05ecca3d829","status":"error","errorCode":"1",
        "errorMessage":"Failed to establish connection","dir":"/dl","following":"aaaa",
        "followedBy":["bbbb","cccc"],"infoHash":"ff","connections":"3","numSeeders":"2",
        "uploadLength":"77","uploadSpeed":"12",
        "files":[{"path":"/dl/a","length":"10","completedLength":"4","selected":"true",
                  "uris":[{"uri":"http://m1/a","status":"used"},{"uri":"http://m2/a","status":"waiting"}]},
                 {"path":"/dl/b","length":"5","completedLength":"0","selected":"false","uris":[]}]})"));
    EXPECT_EQ(download.gid(), "2089b05ecca3d829");
    EXPECT_EQ(download.status(), "error");
    EXPECT_FALSE(download.is_active());
    EXPECT_FALSE(download.is_paused());
    EXPECT_FALSE(download.is_complete());
    EXPECT_EQ(download.error_code(), "1");
    EXPECT_EQ(download.error_message(), "Failed to establish connection");
    EXPECT_EQ(download.dir(), "/dl");
    EXPECT_EQ(download.following(), "aaaa");
    EXPECT_EQ(download.followed_by(), (std::vector<std::string>{"bbbb", "cccc"}));
    EXPECT_EQ(download.info_hash(), "ff");
    EXPECT_EQ(download.connections(), 3);
    EXPECT_EQ(download.num_seeders(), 2);
    EXPECT_EQ(download.upload_length(), 77);
    EXPECT_EQ(download.upload_speed(), 12);

    auto files = download.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "/dl/a");
    EXPECT_EQ(files[0].uris, (std::vector<std::string>{"http://m1/a", "http://m2/a"}));
    EXPECT_EQ(files[0].length, 10);
    EXPECT_EQ(files[0].completed_length, 4);
    EXPECT_TRUE(files[0].selected);
    EXPECT_FALSE(files[1].selected);

    for (const auto& [status, active, paused, complete] :
         {std::tuple{"active", true, false, false}, {"paused", false, true, false},
          {"complete", false, false, true}}) {
        EngineDownload each(nullptr, Json{{"gid", "1"}, {"status", status}});
        EXPECT_EQ(each.is_active(), active) << status;
        EXPECT_EQ(each.is_paused(), paused) << status;
        EXPECT_EQ(each.is_complete(), complete) << status;
    }
}

// The figures a step reads are kept from the last change: each partial answer, a whole new
// record and a copy must leave them as the record itself says.
TEST(EngineDownloadFields, FiguresAndNameFollowEveryKindOfChange) {
    EngineDownload download(nullptr, Json::parse(R"({"gid":"8","status":"waiting","totalLength":"0",
        "completedLength":"0","downloadSpeed":"0",
        "files":[{"path":"","uris":[{"uri":"http://h/first.bin"}]}]})"));
    EXPECT_EQ(download.name(), "first.bin");
    EXPECT_FALSE(download.is_active());

    // A tick's moving fields: the status and numbers change, the name stays.
    EXPECT_TRUE(download.update(Json{{"status", "active"}, {"totalLength", "1000"}, {"completedLength", "250"},
                                     {"downloadSpeed", "50"}}));
    EXPECT_TRUE(download.is_active());
    EXPECT_EQ(download.status(), "active");
    EXPECT_DOUBLE_EQ(download.progress(), 25.0);
    EXPECT_EQ(download.total_length(), 1000);
    EXPECT_EQ(download.completed_length(), 250);
    EXPECT_EQ(download.download_speed(), 50);
    ASSERT_TRUE(download.eta().has_value());
    EXPECT_EQ(download.eta()->count(), 15);
    EXPECT_EQ(download.name(), "first.bin");

    // The same answer again changes nothing.
    const auto changes = download.changes();
    EXPECT_FALSE(download.update(Json{{"status", "active"}, {"completedLength", "250"}}));
    EXPECT_EQ(download.changes(), changes);

    // The server named the file: the name follows the files. An answer the caller keeps is
    // read, not taken over (the ones above were handed over).
    const Json named{{"files", Json::parse(R"([{"path":"/d/named.iso","uris":[]}])")}};
    EXPECT_TRUE(download.update(named));
    EXPECT_EQ(named["files"][0]["path"], "/d/named.iso");
    EXPECT_EQ(download.name(), "named.iso");
    EXPECT_DOUBLE_EQ(download.progress(), 25.0);

    // A paused one shows paused, and its copy says what it says.
    EXPECT_TRUE(download.update(Json{{"status", "paused"}, {"downloadSpeed", "0"}}));
    EXPECT_TRUE(download.is_paused());
    EXPECT_FALSE(download.eta().has_value());
    EngineDownload copy(download);
    EXPECT_TRUE(copy.is_paused());
    EXPECT_EQ(copy.name(), "named.iso");
    EXPECT_EQ(copy.completed_length(), 250);

    // Assigned another record, it takes that record's figures and name.
    copy = EngineDownload(nullptr, Json::parse(R"({"gid":"9","status":"complete","totalLength":"10",
        "completedLength":"10","files":[{"path":"/d/other.txt"}]})"));
    EXPECT_TRUE(copy.is_complete());
    EXPECT_EQ(copy.name(), "other.txt");
    EXPECT_DOUBLE_EQ(copy.progress(), 100.0);

    // An engine that answers with fields of the wrong kinds leaves nothing to read in them.
    EXPECT_TRUE(copy.update(Json{{"status", Json::array()}, {"totalLength", Json::object()},
                                 {"completedLength", "lots"}, {"downloadSpeed", true}, {"files", "none"}}));
    EXPECT_EQ(copy.status(), "");
    EXPECT_FALSE(copy.is_complete());
    EXPECT_DOUBLE_EQ(copy.progress(), 0.0);
    EXPECT_EQ(copy.download_speed(), 0);
    EXPECT_FALSE(copy.eta().has_value());
    EXPECT_EQ(copy.name(), "");
}

TEST(EngineDownloadFields, TotalLengthReadsInBinaryUnits) {
    for (const auto& [bytes, text] : {std::pair{0LL, "0.00 B"},
                                      {1023LL, "1023.00 B"},
                                      {1024LL, "1.00 KiB"},
                                      {1536LL, "1.50 KiB"},
                                      {1572864LL, "1.50 MiB"},
                                      {1073741824LL, "1.00 GiB"},
                                      {1099511627776LL, "1.00 TiB"},
                                      {3298534883328000LL, "3000.00 TiB"}}) {
        EngineDownload download(nullptr, Json{{"gid", "1"}, {"totalLength", std::to_string(bytes)}});
        EXPECT_EQ(download.total_length_string(), text) << bytes;
    }
}

TEST(EngineDownloadFields, HandleWithoutAClientCannotReachTheEngine) {
    EngineDownload download(nullptr, Json{{"gid", "1"}, {"status", "active"}});
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { download.refresh(); }, [&] { download.pause(); }, [&] { download.resume(); },
             [&] { download.remove(); }}) {
        EXPECT_THROW(call(), RpcError);
    }
    EXPECT_EQ(download.status(), "active");
}

}  // namespace
}  // namespace plumo
