// The HTTP test server is the web side of many other tests; these check that it really
// behaves as those tests assume.
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "http_test_server.h"
#include "sandbox.h"

namespace plumo::test {
namespace {

constexpr std::size_t kFileSize = 100000;

std::string patterned(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 7 + seed) & 0xff);
    return out;
}

std::string generated(std::size_t offset, std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((offset + i) % 251);
    return out;
}

struct Request {
    std::string path;
    bool head = false;
    bool follow = false;
    std::string range;
    std::optional<std::string> userpwd;
    std::vector<std::string> headers;
};

struct Response {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names, last response only
    long redirects = 0;
    long new_connections = 0;
    double seconds = 0;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

size_t collect_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(out);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers.clear();  // a new response in a redirect chain
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        headers[name] = value;
    }
    return size * count;
}

// One request on `curl`, which keeps its connection between calls.
Response perform(CURL* curl, const HttpTestServer& server, const Request& request) {
    Response response;
    curl_easy_reset(curl);
    std::string url = server.url(request.path);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, request.head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
    if (request.userpwd) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, request.userpwd->c_str());
    }
    CurlList headers(nullptr, curl_slist_free_all);
    for (const auto& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(curl);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &response.redirects);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &response.new_connections);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &response.seconds);
    return response;
}

Response fetch(const HttpTestServer& server, const Request& request) {
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    return perform(curl.get(), server, request);
}

// What the server sends for one raw request on a connection that it then closes, within
// 3 s and up to 1 MiB: plenty for headers, and a wrongly sent body (large or throttled)
// ends the read instead of stalling it.
std::string raw_exchange(int port, const std::string& request) {
    struct Socket {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ~Socket() { if (fd >= 0) close(fd); }
    } s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    send(s.fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (received.size() < (1u << 20)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{s.fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, n);
    }
    return received;
}

class HttpServerTest : public testing::Test {
protected:
    HttpServerTest() {
        write_file(dir_ / "www" / "file.bin", file_content_);
        write_file(dir_ / "www" / "small.txt", "hello\n");
        write_file(dir_ / "www" / "throttle.bin", patterned(20000, 3));
        write_file(dir_ / "outside.txt", "not served\n");
    }

    std::unique_ptr<HttpTestServer> start(std::vector<std::string> extra = {}) {
        return std::make_unique<HttpTestServer>(dir_ / "www", std::move(extra));
    }

    TempDir dir_;
    const std::string file_content_ = patterned(kFileSize, 0);
};

TEST_F(HttpServerTest, HeadGivesLengthAndNoBody) {
    auto server = start();
    for (const auto& [path, length] : std::vector<std::pair<std::string, std::string>>{
             {"/file.bin", "100000"},
             {"/generate/1G/big.iso", "1073741824"},
             {"/slow/file.bin?rate=10", "100000"},
         }) {
        SCOPED_TRACE(path);
        std::string answer = raw_exchange(
            server->port(), "HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        auto end_of_headers = answer.find("\r\n\r\n");
        ASSERT_NE(end_of_headers, std::string::npos) << answer;
        EXPECT_EQ(answer.size(), end_of_headers + 4) << "HEAD answer carries a body";
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Length: " + length + "\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Accept-Ranges: bytes\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Last-Modified: "), std::string::npos) << answer;
    }

    // HEAD then GET on one kept-alive connection: a stray HEAD body would corrupt the GET.
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    Response head = perform(curl.get(), *server, {.path = "file.bin", .head = true});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "100000");
    Response get = perform(curl.get(), *server, {.path = "file.bin"});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.new_connections, 0) << "connection was not kept alive";
    EXPECT_EQ(get.body, file_content_);
}

TEST_F(HttpServerTest, RangesGivePartialContentOrUnsatisfiable) {
    auto server = start();
    struct Case {
        std::string path;
        std::string range;
        long status;
        std::size_t first;
        std::size_t length;
        std::string content_range;
    };
    const std::string g = "/generate/1M/g.bin";
    for (const auto& [path, range, status, first, length, content_range] : std::vector<Case>{
             {"/file.bin", "0-9", 206, 0, 10, "bytes 0-9/100000"},
             {"/file.bin", "1000-", 206, 1000, 99000, "bytes 1000-99999/100000"},
             {"/file.bin", "-5", 206, 99995, 5, "bytes 99995-99999/100000"},
             {"/file.bin", "99995-200000", 206, 99995, 5, "bytes 99995-99999/100000"},
             {"/file.bin", "-200000", 206, 0, 100000, "bytes 0-99999/100000"},
             {"/file.bin", "100000-", 416, 0, 0, "bytes */100000"},
             {"/file.bin", "150000-150010", 416, 0, 0, "bytes */100000"},
             {"/slow/file.bin?rate=100000", "50000-50099", 206, 50000, 100, "bytes 50000-50099/100000"},
             {g, "1000-1499", 206, 1000, 500, "bytes 1000-1499/1048576"},
             {g, "-3", 206, 1048573, 3, "bytes 1048573-1048575/1048576"},
             {g, "1048576-", 416, 0, 0, "bytes */1048576"},
         }) {
        SCOPED_TRACE(path + " " + range);
        Response r = fetch(*server, {.path = path, .range = range});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.header("content-range"), content_range);
        if (status != 206) continue;
        std::string expected = path == g ? generated(first, length) : file_content_.substr(first, length);
        EXPECT_EQ(r.header("content-length"), std::to_string(length));
        EXPECT_EQ(r.body, expected);
    }
}

TEST_F(HttpServerTest, RoutesAnswerAsDocumented) {
    auto server = start({"--user", "alice", "--password", "s3cret"});
    struct Case {
        std::string name;
        Request request;
        long status;
        std::string body;  // empty: not checked
    };
    for (const auto& [name, request, status, body] : std::vector<Case>{
             {"plain file", {.path = "small.txt"}, 200, "hello\n"},
             {"query ignored", {.path = "small.txt?x=1&y=two"}, 200, "hello\n"},
             {"missing file", {.path = "nothing.txt"}, 404, ""},
             {"no escape from root", {.path = "../outside.txt"}, 404, ""},
             {"auth without credentials", {.path = "auth/small.txt"}, 401, ""},
             {"auth with wrong password", {.path = "auth/small.txt", .userpwd = "alice:wrong"}, 401, ""},
             {"auth with default credentials", {.path = "auth/small.txt", .userpwd = "user:pass"}, 401, ""},
             {"auth with configured credentials", {.path = "auth/small.txt", .userpwd = "alice:s3cret"}, 200, "hello\n"},
             {"redirect chain", {.path = "redirect/3/small.txt", .follow = true}, 200, "hello\n"},
             {"status 503", {.path = "status/503"}, 503, "503 Service Unavailable\n"},
             {"status 404", {.path = "status/404"}, 404, "404 Not Found\n"},
         }) {
        SCOPED_TRACE(name);
        Response r = fetch(*server, request);
        EXPECT_EQ(r.status, status);
        if (!body.empty()) {
            EXPECT_EQ(r.body, body);
        }
        if (status == 401) {
            EXPECT_EQ(r.header("www-authenticate").rfind("Basic ", 0), 0u);
        }
    }

    Response chain = fetch(*server, {.path = "redirect/3/small.txt?k=v", .follow = true});
    EXPECT_EQ(chain.redirects, 3);
    EXPECT_EQ(chain.body, "hello\n");
    Response hop = fetch(*server, {.path = "redirect/2/small.txt?k=v"});
    EXPECT_EQ(hop.status, 302);
    EXPECT_EQ(hop.header("location"), "/redirect/1/small.txt?k=v");

    Response named = fetch(*server, {.path = "disposition/report%202025.pdf/small.txt"});
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(named.header("content-disposition"), "attachment; filename=\"report 2025.pdf\"");
    EXPECT_EQ(named.body, "hello\n");
}

TEST_F(HttpServerTest, GenerateServesDeterministicBodiesOfTheGivenSize) {
    auto server = start();
    for (const auto& [size_text, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"0", 0}, {"10", 10}, {"2K", 2048}, {"300K", 300 * 1024}, {"3M", 3 * 1024 * 1024}}) {
        SCOPED_TRACE(size_text);
        Response r = fetch(*server, {.path = "generate/" + size_text + "/data.bin"});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-length"), std::to_string(size));
        EXPECT_EQ(r.body.size(), size);
        EXPECT_TRUE(r.body == generated(0, size)) << "body differs from the i % 251 pattern";
    }
    EXPECT_EQ(fetch(*server, {.path = "generate/12X/data.bin"}).status, 400);
}

TEST_F(HttpServerTest, RequestLogRecordsWhatClientsSent) {
    auto server = start();
    fetch(*server, {.path = "small.txt?probe=1",
                    .headers = {"X-Plumo-Probe: 42", "Cookie: session=abc", "User-Agent: plumo-test/1"}});
    fetch(*server, {.path = "auth/small.txt", .head = true, .userpwd = "user:pass"});

    nlohmann::json log = server->requests();
    ASSERT_EQ(log.size(), 2u) << log.dump(2);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/small.txt?probe=1");
    EXPECT_EQ(log[0]["headers"]["X-Plumo-Probe"], "42");
    EXPECT_EQ(log[0]["headers"]["Cookie"], "session=abc");
    EXPECT_EQ(log[0]["headers"]["User-Agent"], "plumo-test/1");
    EXPECT_EQ(log[1]["method"], "HEAD");
    EXPECT_EQ(log[1]["path"], "/auth/small.txt");
    EXPECT_EQ(log[1]["headers"]["Authorization"], "Basic dXNlcjpwYXNz");
}

TEST_F(HttpServerTest, RedirectsToASecondHostWhichKeepsItsOwnLog) {
    auto server = start();
    HttpTestServer second(dir_ / "www", {}, "127.0.0.2");
    EXPECT_EQ(second.url("small.txt"), "http://127.0.0.2:" + std::to_string(second.port()) + "/small.txt");

    Response followed = fetch(*server, {.path = "redirect-host/" + second.authority() + "/small.txt?q=1",
                                        .follow = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.redirects, 1);
    EXPECT_EQ(followed.body, "hello\n");

    // Only the GET is sent elsewhere; HEAD is answered here.
    const std::string get_only = "redirect-get/" + second.authority() + "/small.txt";
    Response get = fetch(*server, {.path = get_only});
    EXPECT_EQ(get.status, 302);
    EXPECT_EQ(get.header("location"), second.url("small.txt"));
    Response head = fetch(*server, {.path = get_only, .head = true});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "6");

    // Never a host off this machine.
    EXPECT_EQ(fetch(*server, {.path = "redirect-host/192.0.2.1:80/small.txt"}).status, 400);

    nlohmann::json here = server->requests();
    nlohmann::json there = second.requests();
    ASSERT_EQ(here.size(), 4u) << here.dump(2);
    ASSERT_EQ(there.size(), 1u) << there.dump(2);
    EXPECT_EQ(there[0]["path"], "/small.txt?q=1");
    EXPECT_EQ(there[0]["headers"]["Host"], second.authority());
}

TEST_F(HttpServerTest, ThrottledBodiesArriveIntactAtTheirRate) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string path;
    };
    for (const auto& [name, args, path] : std::vector<Case>{
             {"rate query", {}, "throttle.bin?rate=10000"},
             {"slow route", {"--slow-rate", "10000"}, "slow/throttle.bin"},
         }) {
        SCOPED_TRACE(name);
        auto server = start(args);
        Response r = fetch(*server, {.path = path});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, patterned(20000, 3));
        // 20 000 bytes at 10 000 B/s: about 2 s; loose because only the lower bound matters.
        EXPECT_GE(r.seconds, 1.5);
    }
}

}  // namespace
}  // namespace plumo::test
