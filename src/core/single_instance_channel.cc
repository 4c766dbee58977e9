/*
 * Passes a list of texts from a newly started program to the instance already running, over a
 * loopback TCP connection. The list is a JSON array and its end is the end of the connection, so
 * the sender must close its sending side and the server reads until then. open binds the port,
 * which also shows whether another instance holds it; handle_connection then serves one connection
 * after another on its caller's thread until stop wakes it. Every wait goes through wait_for,
 * which watches the waker's socket beside the server's own.
 */
#include "single_instance_channel.h"

#include "json_text.h"
#include "log.h"
#include "socket_port.h"

#include <glib.h>

#include <utility>

namespace plumo {

namespace {

using Clock = std::chrono::steady_clock;

// Marks a wait without a limit. It is tested for and never used in arithmetic.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
// The pause after an accept that failed, so that a lasting failure does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{250};

enum class Wait { ready, timed_out, woken, failed };

// Waits until `socket` has `events` (POLLIN, POLLOUT), `deadline` has passed or `wake` (when
// given) has become readable. A connect that failed counts as ready: its error is in SO_ERROR.
Wait wait_for(SocketHandle socket, short events, Clock::time_point deadline, SocketHandle wake = kNoSocket) {
    while (true) {
        int timeout_ms = -1;
        if (deadline != kNoDeadline) {
            // Rounds up: with 0.4 ms left, rounding down would give a timeout of 0 and report the
            // time as over too early. A deadline already passed still polls once without waiting.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout_ms = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd entries[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
        const int ready = poll_sockets(entries, wake != kNoSocket ? 2 : 1, timeout_ms);
        if (ready < 0) {
            // A signal only restarts the wait, and the time left is worked out anew from the
            // deadline, so interruptions do not lengthen it.
            if (interrupted(socket_error())) continue;
            return Wait::failed;
        }
        // Tested before the socket's own events, so a stop wins even when a connection is ready at
        // the same moment.
        if (wake != kNoSocket && entries[1].revents) return Wait::woken;
        if (ready == 0) return Wait::timed_out;
        return Wait::ready;
    }
}

// A socket closed with its owner.
struct SocketCloser {
    SocketHandle socket;
    ~SocketCloser() { close_socket(socket); }
    // Hands the socket to the caller and leaves kNoSocket behind, so the destructor does not close
    // it a second time.
    SocketHandle release() { return std::exchange(socket, kNoSocket); }
};

void collect_item_texts(const Json& list, std::vector<std::string>& items, bool& all_texts) {
    for (const Json& item : list) {
        if (!item.is_string()) {
            // Items gathered so far stay in the list; the caller must look at all_texts before
            // using them.
            all_texts = false;
            return;
        }
        items.push_back(item.get<std::string>());
    }
}

}  // namespace

std::optional<std::vector<std::string>> decode_instance_list(std::string_view bytes) {
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // An empty array is a valid list without items, while ["a", 1] is refused as a whole.
    const Json list = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<std::string> items;
    bool all_texts = true;
    collect_item_texts(list, items, all_texts);
    if (!all_texts) return std::nullopt;
    return items;
}

std::vector<std::string> items_after_program_path(std::vector<std::string> list) {
    // The first entry is the program's own path: {"plumo", "a"} leaves {"a"}, and an empty list
    // stays empty.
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
    // Owns the socket until the server is built, so each failing return below closes it.
    SocketCloser listener{open_socket(AF_INET, SOCK_STREAM)};
    if (listener.socket == kNoSocket) return fail("cannot open a socket: " + socket_error_text(socket_error()));
    // Nobody else may bind the address while this instance holds it, not even with
    // SO_REUSEADDR; a restart may listen while the last run's connections are in TIME_WAIT.
    keep_port_alone(listener.socket, true);
    sockaddr_in address = loopback_address(port);
    if (::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Read once, straight after bind, because later socket calls may replace the error code.
        const int bind_error = socket_error();
        if (address_in_use(bind_error)) {
            if (address_taken) *address_taken = true;
            return fail(where + " is in use (another instance runs)");
        }
        return fail("cannot listen on " + where + ": " + socket_error_text(bind_error));
    }
    // Non-blocking: a connection that goes between the wake and the accept leaves nothing to
    // wait for.
    if (::listen(listener.socket, 1) != 0 || !set_nonblocking(listener.socket, true)) {
        return fail("cannot listen on " + where + ": " + socket_error_text(socket_error()));
    }
    // With port 0 the system picks a free port, so the address is read back to learn which one the
    // server has.
    socklen_t length = sizeof address;
    ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length);
    std::string wake_error;
    std::unique_ptr<SocketWaker> waker = SocketWaker::open(&wake_error);
    if (!waker) return fail(wake_error);
    return std::unique_ptr<SingleInstanceServer>(
        new SingleInstanceServer(listener.release(), std::move(waker), ntohs(address.sin_port)));
}

SingleInstanceServer::SingleInstanceServer(SocketHandle listener, std::unique_ptr<SocketWaker> waker, int port)
    : listener_(listener), waker_(std::move(waker)), port_(port) {}

SingleInstanceServer::~SingleInstanceServer() { close_socket(listener_); }

// Nothing in this class reads the waker's socket, so a wake also reaches a wait that begins after
// it, be it for a connection, for data or in a pause.
void SingleInstanceServer::stop() { waker_->wake(); }

void SingleInstanceServer::handle_connection(const std::function<void(std::vector<std::string>)>& received) {
    const SocketHandle wake = waker_->watched();
    // The waker's socket waited on alone: false once stop() came within `pause`.
    const auto pause_unless_stopped = [wake](std::chrono::milliseconds pause) {
        // Only a full pause counts as not stopped; a wait that fails ends the server as a wake
        // does.
        return wait_for(wake, POLLIN, Clock::now() + pause) == Wait::timed_out;
    };
    while (true) {
        const Wait waited = wait_for(listener_, POLLIN, kNoDeadline, wake);
        if (waited == Wait::woken) return;
        // A failed wait is treated like a failed accept: there is no socket, and the loop pauses
        // before it tries again.
        SocketCloser connection{waited == Wait::ready ? accept_connection(listener_) : kNoSocket};
        if (connection.socket == kNoSocket) {
            // A connection that went before it was taken, or a passing failure: the server
            // goes on, a little later unless nothing was there to take.
            if (waited == Wait::ready && would_block(socket_error())) continue;
            if (!pause_unless_stopped(kAcceptRetryPause)) return;
            continue;
        }
        if (!serve_one(connection.socket, received)) return;
        // Closed before the pause, so the peer's connection does not stay open through it. On the
        // return above the closer does this instead.
        close_socket(connection.release());
        if (!pause_unless_stopped(kSingleInstancePause)) return;
    }
}

// Returns false only when stop came while reading. A dropped connection or a failing callback
// returns true, so that one bad peer does not end the server.
bool SingleInstanceServer::serve_one(SocketHandle connection, const std::function<void(std::vector<std::string>)>& received) {
    // One deadline for the whole list, not for each read: a peer sending a byte at a time gains no
    // extra time.
    const auto deadline = Clock::now() + kSingleInstanceReadLimit;
    std::string data;
    const char* dropped_because = nullptr;
    while (true) {
        const Wait waited = wait_for(connection, POLLIN, deadline, waker_->watched());
        if (waited == Wait::woken) return false;
        if (waited != Wait::ready) {
            dropped_because = waited == Wait::timed_out ? "it did not end its list in time" : "its connection failed";
            break;
        }
        char buffer[4096];
        const long got = receive_some(connection, buffer, sizeof buffer);
        if (got == 0) break;  // the peer has sent everything
        if (got < 0) {
            if (interrupted(socket_error())) continue;
            dropped_because = "its connection failed";
            break;
        }
        // Checked before appending, so data never grows beyond the limit; a list of exactly that
        // size is still accepted.
        if (data.size() + static_cast<std::size_t>(got) > kSingleInstanceListLimit) {
            dropped_because = "it sent more than a command line can hold";
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // Trying the port without sending anything is neither counted as dropped nor logged.
    if (!dropped_because && data.empty()) return true;  // a peer that only looked
    std::optional<std::vector<std::string>> list;
    if (!dropped_because) {
        list = decode_instance_list(data);
        if (!list) dropped_because = "what it sent is no list of texts";
    }
    if (dropped_because) {
        ++dropped_;
        log_line(std::string("The single-instance channel dropped a connection: ") + dropped_because + ".");
        return true;
    }
    // An exception from the callback is logged here so that it does not leave handle_connection
    // and end the serving.
    try {
        received(std::move(*list));
    } catch (const std::exception& failure) {
        log_line(std::string("A handed-over list could not be taken: ") + failure.what());
    }
    return true;
}

bool send_to_running_instance(std::string_view list_json, std::string* error, int port, std::chrono::milliseconds limit) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    // Connecting and sending share this deadline, so a slow connect leaves less time for the list.
    const auto deadline = Clock::now() + limit;
    SocketCloser connection{open_socket(AF_INET, SOCK_STREAM, 0, true)};
    const SocketHandle s = connection.socket;
    if (s == kNoSocket) return fail("cannot open a socket: " + socket_error_text(socket_error()));
    sockaddr_in address = loopback_address(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int connect_error = socket_error();
        // A pending connect goes on in the background, and the socket becomes writable once it has
        // succeeded or failed. Any other error is final.
        if (!connect_pending(connect_error)) return fail("cannot connect: " + socket_error_text(connect_error));
        const Wait waited = wait_for(s, POLLOUT, deadline);
        if (waited == Wait::timed_out) return fail("no answer in time");
        int so_error = 0;
        socklen_t length = sizeof so_error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length);
        // Being ready does not prove a connection: a refused one is ready too, and only so_error
        // tells them apart.
        if (waited == Wait::failed || so_error != 0) {
            return fail("cannot connect: " + socket_error_text(so_error ? so_error : socket_error()));
        }
    }
    while (!list_json.empty()) {
        if (wait_for(s, POLLOUT, deadline) != Wait::ready) return fail("the running instance does not take the list");
        const long sent = send_some(s, list_json.data(), list_json.size());
        if (sent < 0) {
            const int send_error = socket_error();
            // The socket may be full again by the time of the send; the loop then waits for room
            // within the same deadline.
            if (would_block(send_error) || interrupted(send_error)) continue;
            return fail("cannot send: " + socket_error_text(send_error));
        }
        // A send may take only part of the list: after 10 of 25 bytes, the next round offers the
        // other 15.
        list_json.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Everything is said: the running instance reads up to the end of the connection.
    end_sending(s);
    // No reply is read, so true means that the list was handed to the system for sending, not that
    // the running instance has accepted it.
    return true;
}

}  // namespace plumo
