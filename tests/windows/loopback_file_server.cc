/*
 * Answers HTTP requests for one fixed path, one connection after the other on a single background
 * thread. The constructor has the socket listening before it starts that thread, so a client may
 * connect as soon as it returns. The counters and the stop flag are atomic because the serving
 * thread shares them with the thread that owns the object.
 */
#include "loopback_file_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace plumo::test {

LoopbackFileServer::LoopbackFileServer(std::string path, std::string body)
    : path_(std::move(path)), body_(std::move(body)) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no winsock");
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port in the address is left at 0, so bind picks a free one and getsockname writes it
    // back.
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the file server cannot listen");
    }
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackFileServer::~LoopbackFileServer() {
    // The flag is set before the socket is closed: the close makes accept fail, and serve() then
    // leaves its loop only if it sees the flag.
    stopping_ = true;
    closesocket(static_cast<SOCKET>(listener_));
    thread_.join();
    WSACleanup();
}

void LoopbackFileServer::serve() {
    while (!stopping_) {
        SOCKET client = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::string request;
        char buffer[4096];
        // A request may arrive in pieces, so reading goes on to the blank line that ends the head,
        // until the client stops or 64 KiB are reached.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 64 * 1024) {
            const int got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        ++requests_;
        const bool head = line.rfind("HEAD ", 0) == 0;
        const bool get = line.rfind("GET ", 0) == 0;
        // The blanks on both sides demand the whole path: "/a" does not match "GET /a.bin
        // HTTP/1.1".
        const bool ours = line.find(" " + path_ + " ") != std::string::npos;
        std::string answer;
        if ((head || get) && ours) {
            // Counted before the answer goes out, so a client that has its answer is already in
            // the count.
            if (get) ++gets_;
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            if (get) answer += body_;
        } else {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // One send may take only part of the data.
        for (std::size_t sent = 0; sent < answer.size();) {
            const int put = send(client, answer.data() + sent, static_cast<int>(answer.size() - sent), 0);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

}  // namespace plumo::test
