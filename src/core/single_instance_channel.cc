#include "single_instance_channel.h"

#include "json_text.h"
#include "log.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace plumo {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting accept looks at the stop flag.
constexpr int kAcceptCheckMs = 250;

// The few socket calls this channel makes, with the differences of Winsock kept here (named
// for this file, beside the core's other socket helpers).
#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void channel_close_socket(Socket s) { ::closesocket(s); }
int channel_last_socket_error() { return ::WSAGetLastError(); }
bool channel_is_address_in_use(int error) { return error == WSAEADDRINUSE || error == WSAEACCES; }
bool channel_is_interrupted(int error) { return error == WSAEINTR; }
bool channel_connect_in_progress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool channel_try_again(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }
std::string channel_socket_error_text(int error) {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_win32_error_message(error), &g_free);
    return text ? text.get() : "";
}
bool channel_set_nonblocking(Socket s, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0;
}
bool channel_start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void channel_close_socket(Socket s) { ::close(s); }
int channel_last_socket_error() { return errno; }
bool channel_is_address_in_use(int error) { return error == EADDRINUSE; }
bool channel_is_interrupted(int error) { return error == EINTR; }
bool channel_connect_in_progress(int error) { return error == EINPROGRESS; }
bool channel_try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
std::string channel_socket_error_text(int error) { return std::strerror(error); }
bool channel_set_nonblocking(Socket s, bool on) {
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}
bool channel_start_sockets() { return true; }
#endif

Socket channel_new_stream_socket() {
#ifdef _WIN32
    // Not inherited by the child processes the program starts.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

enum class Wait { ready, timed_out, failed };

// Waits until `s` is readable (or writable) or `milliseconds` have passed.
Wait wait_for(Socket s, bool for_writing, int milliseconds) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failures;
    FD_ZERO(&failures);
    FD_SET(s, &failures);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // A refused connect is told through the failure set on Windows.
    const int ready = ::select(0, for_writing ? nullptr : &set, for_writing ? &set : nullptr, &failures, &limit);
    if (ready < 0) return Wait::failed;
    if (ready == 0) return Wait::timed_out;
    return FD_ISSET(s, &failures) && !FD_ISSET(s, &set) ? Wait::failed : Wait::ready;
#else
    pollfd entry{s, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
    while (true) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::failed;
        return ready == 0 ? Wait::timed_out : Wait::ready;
    }
#endif
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void collect_item_texts(const Json& list, std::vector<std::string>& items, bool& all_texts) {
    for (const Json& item : list) {
        if (!item.is_string()) {
            all_texts = false;
            return;
        }
        items.push_back(item.get<std::string>());
    }
}

}  // namespace

std::optional<std::vector<std::string>> decode_instance_list(std::string_view bytes) {
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::nullopt;
    const Json list = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<std::string> items;
    bool all_texts = true;
    collect_item_texts(list, items, all_texts);
    if (!all_texts) return std::nullopt;
    return items;
}

std::vector<std::string> items_after_program_path(std::vector<std::string> list) {
    if (!list.empty()) list.erase(list.begin());
    return list;
}

std::unique_ptr<SingleInstanceServer> SingleInstanceServer::open(std::string* error, int port, bool* address_taken) {
    if (address_taken) *address_taken = false;
    auto fail = [&](const std::string& message) -> std::unique_ptr<SingleInstanceServer> {
        if (error) *error = message;
        return nullptr;
    };
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (!channel_start_sockets()) return fail("the system's sockets cannot be used");
    Socket listener = channel_new_stream_socket();
    if (listener == kNoSocket) return fail("cannot open a socket: " + channel_socket_error_text(channel_last_socket_error()));
#ifdef _WIN32
    // Nobody else may bind the address while this instance holds it, not even with
    // SO_REUSEADDR.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    // A restart may listen while the last run's connections are in TIME_WAIT; Linux never
    // lets two sockets listen on one port.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    sockaddr_in address = loopback_address(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int bind_error = channel_last_socket_error();
        channel_close_socket(listener);
        if (channel_is_address_in_use(bind_error)) {
            if (address_taken) *address_taken = true;
            return fail(where + " is in use (another instance runs)");
        }
        return fail("cannot listen on " + where + ": " + channel_socket_error_text(bind_error));
    }
    if (::listen(listener, 1) != 0 || !channel_set_nonblocking(listener, true)) {
        const int listen_error = channel_last_socket_error();
        channel_close_socket(listener);
        return fail("cannot listen on " + where + ": " + channel_socket_error_text(listen_error));
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return std::unique_ptr<SingleInstanceServer>(
        new SingleInstanceServer(static_cast<std::intptr_t>(listener), ntohs(address.sin_port)));
}

SingleInstanceServer::~SingleInstanceServer() { channel_close_socket(static_cast<Socket>(listener_)); }

void SingleInstanceServer::handle_connection(const std::function<void(std::vector<std::string>)>& received) {
    const Socket listener = static_cast<Socket>(listener_);
    while (!stopping_) {
        const Wait waited = wait_for(listener, false, kAcceptCheckMs);
        if (waited == Wait::timed_out) continue;
        Socket connection = waited == Wait::ready ? ::accept(listener, nullptr, nullptr) : kNoSocket;
        if (connection == kNoSocket) {
            // A connection that went before it was taken, or a passing failure: the server
            // goes on, a little later so that a lasting failure does not spin.
            if (!channel_is_interrupted(channel_last_socket_error())) std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptCheckMs));
            continue;
        }
        serve_one(static_cast<std::intptr_t>(connection), received);
        channel_close_socket(connection);
        std::this_thread::sleep_for(kSingleInstancePause);
    }
}

void SingleInstanceServer::serve_one(std::intptr_t handle, const std::function<void(std::vector<std::string>)>& received) {
    const Socket connection = static_cast<Socket>(handle);
    // The accepted socket may have taken the listener's non-blocking mode (Winsock does);
    // every read below waits for data first anyway.
    channel_set_nonblocking(connection, true);
    const auto deadline = Clock::now() + kSingleInstanceReadLimit;
    std::string data;
    const char* dropped_because = nullptr;
    while (true) {
        const Wait waited = wait_for(connection, false, milliseconds_until(deadline));
        if (waited != Wait::ready) {
            dropped_because = waited == Wait::timed_out ? "it did not end its list in time" : "its connection failed";
            break;
        }
        char buffer[4096];
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got == 0) break;  // the peer has sent everything
        if (got < 0) {
            if (channel_try_again(channel_last_socket_error())) continue;
            dropped_because = "its connection failed";
            break;
        }
        if (data.size() + static_cast<std::size_t>(got) > kSingleInstanceListLimit) {
            dropped_because = "it sent more than a command line can hold";
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    if (!dropped_because && data.empty()) return;  // a peer that only looked
    std::optional<std::vector<std::string>> list;
    if (!dropped_because) {
        list = decode_instance_list(data);
        if (!list) dropped_because = "what it sent is no list of texts";
    }
    if (dropped_because) {
        ++dropped_;
        log_line(std::string("The single-instance channel dropped a connection: ") + dropped_because + ".");
        return;
    }
    try {
        received(std::move(*list));
    } catch (const std::exception& failure) {
        log_line(std::string("A handed-over list could not be taken: ") + failure.what());
    }
}

bool send_to_running_instance(std::string_view list_json, std::string* error, int port, std::chrono::milliseconds limit) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (!channel_start_sockets()) return fail("the system's sockets cannot be used");
    const Socket s = channel_new_stream_socket();
    if (s == kNoSocket) return fail("cannot open a socket: " + channel_socket_error_text(channel_last_socket_error()));
    struct Closer {
        Socket s;
        ~Closer() { channel_close_socket(s); }
    } closer{s};
    const auto deadline = Clock::now() + limit;
    channel_set_nonblocking(s, true);
    sockaddr_in address = loopback_address(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int connect_error = channel_last_socket_error();
        if (!channel_connect_in_progress(connect_error)) return fail("cannot connect: " + channel_socket_error_text(connect_error));
        const Wait waited = wait_for(s, true, milliseconds_until(deadline));
        if (waited == Wait::timed_out) return fail("no answer in time");
        int so_error = 0;
        socklen_t length = sizeof so_error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length);
        if (waited == Wait::failed || so_error != 0) {
            return fail("cannot connect: " + channel_socket_error_text(so_error ? so_error : channel_last_socket_error()));
        }
    }
    while (!list_json.empty()) {
        const Wait waited = wait_for(s, true, milliseconds_until(deadline));
        if (waited != Wait::ready) return fail("the running instance does not take the list");
#ifdef _WIN32
        const int sent = ::send(s, list_json.data(), static_cast<int>(std::min<std::size_t>(list_json.size(), 1 << 16)), 0);
#else
        const ssize_t sent = ::send(s, list_json.data(), list_json.size(), MSG_NOSIGNAL);
#endif
        if (sent < 0) {
            const int send_error = channel_last_socket_error();
            if (channel_try_again(send_error)) continue;
            return fail("cannot send: " + channel_socket_error_text(send_error));
        }
        list_json.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Everything is said: the running instance reads up to the end of the connection.
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
    return true;
}

}  // namespace plumo
