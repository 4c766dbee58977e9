/*
 * Serves files or byte ranges of them, with one thread accepting and one more for each connection,
 * so a slowed transfer does not hold up other requests. Each connection thread reads one request,
 * records it under the mutex, then sends the answer in chunks, pausing between them as the current
 * rate asks. The tests read the record through copies taken under the same mutex. The destructor
 * stops accepting first, then waits for every connection.
 */
#include "loopback_folder_server.h"

#include "sandbox.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>

namespace plumo::test {

namespace fs = std::filesystem;

namespace {

// Repeats send until everything is taken, as one call may accept only a part. False means the
// connection failed midway; empty data succeeds at once.
bool send_all(SOCKET client, std::string_view data) {
    while (!data.empty()) {
        const int count = send(client, data.data(), static_cast<int>(data.size()), 0);
        if (count <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// The value of header `name` (given in lower case) in `request`, "" when it has none.
std::string header_value(const std::string& request, const std::string& name) {
    // The lowered copy serves only the search. It has the same length, so positions found in it
    // hold in the original, whose value keeps its case.
    std::string lowered = request;
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The line break before the name ties the match to the start of a line, so "range" is not
    // found inside "If-Range:".
    const std::size_t at = lowered.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    // The 3 stands for CR, LF and the colon: for "range" the value is looked for 8 characters on.
    std::size_t begin = at + 3 + name.size();
    while (begin < request.size() && request[begin] == ' ') ++begin;
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

}  // namespace

LoopbackFolderServer::LoopbackFolderServer(fs::path root, int bytes_per_second)
    : root_(std::move(root)), rate_(bytes_per_second) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no winsock");
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Port 0 lets the system choose, and getsockname then tells which port it was.
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept_all(); });
}

LoopbackFolderServer::~LoopbackFolderServer() {
    stopping_ = true;
    closesocket(static_cast<SOCKET>(listener_));
    // The accepting thread must end first: it adds to connections_ without a lock, so the list may
    // be walked only after this join.
    accepting_.join();
    for (std::thread& connection : connections_) connection.join();
    WSACleanup();
}

std::vector<LoopbackFolderServer::Request> LoopbackFolderServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> LoopbackFolderServer::paths() const {
    std::vector<std::string> paths;
    for (const Request& request : requests()) paths.push_back(request.path);
    return paths;
}

// HEAD requests for the same path are left out, while a GET answered with 404 counts too.
int LoopbackFolderServer::gets_of(std::string_view path) const {
    int count = 0;
    for (const Request& request : requests()) count += request.method == "GET" && request.path == path;
    return count;
}

void LoopbackFolderServer::accept_all() {
    while (!stopping_) {
        SOCKET client = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        // Finished threads stay in the list until the destructor joins them.
        connections_.emplace_back([this, client] { answer(client); });
    }
}

void LoopbackFolderServer::answer(unsigned long long socket_handle) {
    const SOCKET client = static_cast<SOCKET>(socket_handle);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int count = recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    Request asked;
    asked.method = request.substr(0, request.find(' '));
    // For "GET /a.bin HTTP/1.1" start is 4 and the next blank is at 10, which gives the 6
    // characters "/a.bin".
    const std::size_t start = request.find(' ') + 1;
    asked.path = request.substr(start, request.find(' ', start) - start);
    const std::string range = header_value(request, "range");
    long long range_end = -1;
    if (range.rfind("bytes=", 0) == 0) {
        asked.range_start = std::atoll(range.c_str() + 6);
        const std::size_t dash = range.find('-');
        // "bytes=100-199" gives the end 199; "bytes=100-" has nothing after the dash and keeps -1,
        // meaning up to the end of the file.
        if (dash != std::string::npos && dash + 1 < range.size()) range_end = std::atoll(range.c_str() + dash + 1);
    }
    {
        // Recorded before the file is looked up and before anything is sent, so requests that end
        // in 404 are listed too, and a client with its answer finds its request here.
        std::lock_guard lock(mutex_);
        requests_.push_back(asked);
    }

    const fs::path file = root_ / fs::path(asked.path.substr(1)).make_preferred();
    std::string body;
    std::string status = "404 Not Found";
    std::string extra_headers;
    std::error_code error;
    if (asked.path.find("..") == std::string::npos && fs::is_regular_file(file, error)) {
        body = read_file(file);
        status = "200 OK";
        const long long size = static_cast<long long>(body.size());
        if (asked.range_start >= 0 && asked.range_start < size) {
            // With 1000 bytes and start 100, an end of 199 is kept and 100 bytes are sent; an end
            // of -1 or 5000 becomes 999, and 900 are sent.
            const long long last = range_end >= asked.range_start && range_end < size ? range_end : size - 1;
            extra_headers = "Content-Range: bytes " + std::to_string(asked.range_start) + "-" + std::to_string(last) +
                            "/" + std::to_string(size) + "\r\n";
            body = body.substr(static_cast<std::size_t>(asked.range_start),
                               static_cast<std::size_t>(last - asked.range_start + 1));
            status = "206 Partial Content";
        } else if (asked.range_start >= size) {
            // A start at or past the end lands here, such as 1000 for a file of 1000 bytes, or 0
            // for an empty one.
            extra_headers = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            body.clear();
            status = "416 Range Not Satisfiable";
        }
        extra_headers += "Accept-Ranges: bytes\r\n";
    }
    const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                             extra_headers + "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    send_all(client, head);
    constexpr std::size_t kChunk = 16 * 1024;
    // HEAD skips the loop but has still been told the length. The stop flag is checked before each
    // chunk, so the destructor need not wait for a slow body to finish.
    for (std::size_t sent = 0; asked.method != "HEAD" && sent < body.size() && !stopping_; sent += kChunk) {
        if (!send_all(client, std::string_view(body).substr(sent, kChunk))) break;
        // The rate is read anew for each chunk, so set_rate also acts on a transfer under way. At
        // 65536 bytes per second, a chunk of 16384 is followed by a pause of 250 ms.
        if (const int rate = rate_; rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kChunk / rate));
    }
    shutdown(client, SD_SEND);
    closesocket(client);
}

}  // namespace plumo::test
