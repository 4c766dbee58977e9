// The proxy a download's cookies and credentials go out through. The engine sends both to
// wherever a redirect of its GET leads, and its "no-proxy" knows hosts only, not schemes or
// ports; so a download that carries secrets is given this gate as its proxy for every
// request, and the gate lets through only requests to the one origin (scheme, host and port)
// the secrets belong to. Anything else is answered 403 and closed: the download fails there
// instead of handing the secrets on.
//
// The gate listens on 127.0.0.1 at a port the system picks and holds it for as long as the
// gate lives, so no other program can stand in its place. http requests come in absolute form
// and go on to the origin one per connection ("Connection: close" both ways), so every
// request after a redirect comes on a new connection and is checked again; https comes as
// CONNECT to the origin's host and port and is tunnelled as it is.
#pragma once

#include "host_secrets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plumo {

struct ResolvedAddress {
    int family = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

class OriginGate {
public:
    // Listens for requests bound for `origin` (scheme "http" or "https"), whose host is looked
    // up here, once. Null with the reason in `error` when the host cannot be found or no
    // socket can be had.
    static std::unique_ptr<OriginGate> open(const UrlOrigin& origin, std::string* error = nullptr);
    // Stops listening and ends every connection at once.
    ~OriginGate();
    OriginGate(const OriginGate&) = delete;
    OriginGate& operator=(const OriginGate&) = delete;

    int port() const { return port_; }
    // The proxy address for the engine: "http://127.0.0.1:<port>".
    std::string proxy_address() const;
    const UrlOrigin& origin() const { return origin_; }

    // A request for somewhere other than the origin came and was refused.
    bool refused() const { return refused_.load(); }
    // What the last refused request asked for (a scheme, host and port, or the first words
    // of a request the gate could not read), for the log.
    std::string refused_target() const;

    // How long a connection may take to send its request, the gate to reach the origin, and
    // the origin to begin its answer (longer than the engine's own wait, so the engine's
    // time-out is the one that counts).
    static constexpr std::chrono::seconds kRequestLimit{30};
    static constexpr std::chrono::seconds kConnectLimit{15};
    static constexpr std::chrono::seconds kAnswerLimit{120};

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    OriginGate(UrlOrigin origin, std::vector<ResolvedAddress> addresses, int listen_fd, int wake_fd, int port);
    void accept_loop();
    void serve(int client_fd);
    // Whether `fd` may stay open; false once the gate is closing. Every descriptor a
    // connection uses is kept here, so that closing the gate can cut it short.
    bool keep(int fd);
    void forget(int fd);
    void refuse(int client_fd, std::string target);
    void reap_finished();

    const UrlOrigin origin_;
    const std::vector<ResolvedAddress> addresses_;
    const int listen_fd_;
    const int wake_fd_;
    const int port_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> refused_{false};

    mutable std::mutex mutex_;          // guards everything below
    std::string refused_target_;
    std::set<int> open_fds_;
    std::list<Connection> connections_;

    std::thread acceptor_;
};

}  // namespace plumo
