// The single-instance channel of the Windows program: TCP on 127.0.0.1, port 54682. The
// first instance listens; a later launch finds the address taken, connects, sends its
// start-up argument list (the JSON text of a list of texts, the program path first) and
// ends. One list per connection; the sender closes the connection after it.
//
// Plain TCP, so it is the same on every system and tested where the program's tests run;
// only the Windows entry uses it.
#pragma once

#include "socket_handle.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

class SocketWaker;

constexpr int kSingleInstancePort = 54682;
// The most a connection may send. A Windows command line holds at most 32767 UTF-16 units,
// which in UTF-8 and JSON stays well below this; a longer list is dropped whole, not cut.
constexpr std::size_t kSingleInstanceListLimit = 256 * 1024;
// How long a connection may take to send its list before it is dropped, so that a peer that
// sends nothing keeps later launches waiting no longer than this.
constexpr std::chrono::milliseconds kSingleInstanceReadLimit{2000};
// How long a later launch tries to reach the running instance.
constexpr std::chrono::milliseconds kSingleInstanceConnectLimit{2000};
// The pause between two connections.
constexpr std::chrono::milliseconds kSingleInstancePause{500};

// The list in a connection's bytes: valid UTF-8 holding one JSON list of texts. Nothing for
// anything else (a list with an item that is not a text included).
std::optional<std::vector<std::string>> decode_instance_list(std::string_view bytes);

// The items of a handed-over list that can be downloads: all but the first, the program's
// own path.
std::vector<std::string> items_after_program_path(std::vector<std::string> list);

class SingleInstanceServer {
public:
    // Listens on 127.0.0.1:port (backlog 1). Nothing when the address is taken (another
    // instance owns it) or cannot be had; `error` says which.
    static std::unique_ptr<SingleInstanceServer> open(std::string* error, int port = kSingleInstancePort,
                                                      bool* address_taken = nullptr);
    ~SingleInstanceServer();
    SingleInstanceServer(const SingleInstanceServer&) = delete;
    SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

    // handle_connection: accepts one connection after another until stop(). Each is read up
    // to kSingleInstanceListLimit bytes, for at most kSingleInstanceReadLimit, until the
    // peer closes; a list that decodes goes to `received` (on this thread), anything else is
    // dropped with a log line. The connection is closed and the next one waited for after
    // kSingleInstancePause. A failure of one connection never ends the loop.
    void handle_connection(const std::function<void(std::vector<std::string>)>& received);

    // Makes handle_connection return at once, also from the middle of a connection (whose
    // list is then not taken). Any thread, also before handle_connection runs.
    void stop();

    int port() const { return port_; }
    // Connections whose data was dropped since the server opened.
    int dropped_connections() const { return dropped_; }

private:
    SingleInstanceServer(SocketHandle listener, std::unique_ptr<SocketWaker> waker, int port);
    // False when stop() came while the connection was read.
    bool serve_one(SocketHandle connection, const std::function<void(std::vector<std::string>)>& received);

    const SocketHandle listener_;
    const std::unique_ptr<SocketWaker> waker_;
    const int port_;
    std::atomic<int> dropped_{0};
};

// The later launch's side: connects to 127.0.0.1:port within `limit`, sends `list_json`
// and closes. False, with the reason, when the instance could not be reached or the send
// failed.
bool send_to_running_instance(std::string_view list_json, std::string* error, int port = kSingleInstancePort,
                              std::chrono::milliseconds limit = kSingleInstanceConnectLimit);

}  // namespace plumo
