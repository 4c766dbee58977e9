/*
 * Runs a small HTTP proxy on loopback that connects each client to one fixed origin or turns it
 * away. OriginGate::open resolves the origin, binds the listener and hands both to a gate, whose
 * constructor starts the accept thread. That thread gives each client a thread of its own in
 * serve, which reads the request's head, compares its target with the origin, connects and relays
 * bytes until one side ends. The threads share the open sockets and the connections under mutex_,
 * and the waker's socket sits in every poll so that the destructor can end the waiting.
 */
#include "origin_gate.h"

#include "log.h"
#include "socket_port.h"
#include "socket_send.h"
#include "thread_name.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace plumo {

struct ResolvedAddress {
    int family = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// The most a request's or an answer's head may hold before the gate gives up on it.
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kRelayBuffer = 256 * 1024;
constexpr int kListenBacklog = 64;

// Content-Length is the body's size in bytes: 55 characters and the newline make 56. Whoever edits
// the sentence must change the number with it, or the client waits for bytes that never come or
// loses some.
constexpr std::string_view kRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 56\r\nConnection: close\r\n\r\n"
    "Plumo sends this download's secrets to its own address.\n";
constexpr std::string_view kUnreachable =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Carries no Content-Length: in an answer to CONNECT, what follows the empty line already belongs
// to the tunnel.
constexpr std::string_view kTunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";

// A socket closed when it goes out of scope.
class Fd {
public:
    explicit Fd(SocketHandle socket = kNoSocket) : socket_(socket) {}
    ~Fd() { reset(); }
    // The source is left with kNoSocket, so just one of the two closes the socket.
    Fd(Fd&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Moving an object onto itself would otherwise close the socket it is meant to keep.
        if (this != &other) {
            reset();
            socket_ = std::exchange(other.socket_, kNoSocket);
        }
        return *this;
    }
    SocketHandle get() const { return socket_; }
    bool valid() const { return socket_ != kNoSocket; }
    // Gives the socket up unclosed; the caller has to close it from here on.
    SocketHandle release() { return std::exchange(socket_, kNoSocket); }
    void reset() {
        close_socket(socket_);
        socket_ = kNoSocket;
    }

private:
    SocketHandle socket_;
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Text from curl_url_get is allocated by libcurl and has to go back through curl_free, not delete.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Changes A to Z alone, whatever the locale, so the other bytes of a UTF-8 text stay as they are.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower_ascii(std::string(a)) == lower_ascii(std::string(b));
}

// Reads from `socket` until `data` holds an empty line (the end of a head), at most kHeadLimit
// bytes, before `deadline` or until `wake` is readable. What came after the head stays in
// `data` too.
std::optional<std::size_t> read_head(SocketHandle socket, std::string& data, Clock::time_point deadline,
                                     SocketHandle wake) {
    char buffer[8192];
    while (true) {
        // Searched before the limit and the clock are looked at, so a head that has fully arrived
        // counts even at the last moment. The result is the offset just past the empty line: a
        // match at 40 gives 44.
        if (const std::size_t end = data.find("\r\n\r\n"); end != std::string::npos) return end + 4;
        if (data.size() > kHeadLimit) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entries[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        // duration_cast rounds down, so 1.7 ms left becomes 1; the added millisecond keeps the
        // wait from ending before the deadline.
        const int ready = poll_sockets(entries, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0 && interrupted(socket_error())) continue;
        if (ready <= 0 || entries[1].revents) return std::nullopt;
        const long got = receive_some(socket, buffer, sizeof buffer);
        if (got < 0 && interrupted(socket_error())) continue;
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

// The head's lines, the first one (the request or status line) first.
std::vector<std::string_view> lines_of(std::string_view head) {
    // The views point into the caller's text, which has to outlive them unchanged.
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        if (end == 0) break;
        lines.push_back(head.substr(0, end));
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 2);
    }
    return lines;
}

// A line without a colon has an empty name, matches no hop-by-hop header and so is passed on as it
// stands.
std::string_view header_name(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// Hop-by-hop headers, which the gate sets itself, and the proxy's own.
bool is_hop_header(std::string_view line) {
    const std::string_view name = header_name(line);
    for (std::string_view hop : {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te",
                                 "upgrade"}) {
        if (equal_ignoring_case(name, hop)) return true;
    }
    return false;
}

// The head's header lines without the hop-by-hop ones, each with its line end, and
// "Connection: close".
std::string headers_closing(const std::vector<std::string_view>& lines) {
    std::string headers;
    // Starts at 1 because the caller writes the first line itself. Content-Length and
    // Transfer-Encoding are kept, so an answer's body can follow byte for byte.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (is_hop_header(lines[i])) continue;
        headers.append(lines[i]).append("\r\n");
    }
    headers.append("Connection: close\r\n\r\n");
    return headers;
}

struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
};

std::optional<RequestLine> request_line_of(std::string_view line) {
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    RequestLine request{std::string(line.substr(0, first)), std::string(line.substr(first + 1, last - first - 1)),
                        std::string(line.substr(last + 1))};
    if (request.target.empty() || request.target.find(' ') != std::string::npos) return std::nullopt;
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return std::nullopt;
    return request;
}

// "host:port" of a CONNECT, the host without brackets and in lower case.
std::optional<std::pair<std::string, long>> connect_target(const std::string& authority) {
    std::string host;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close + 1 >= authority.size() || authority[close + 1] != ':') return std::nullopt;
        // In "[::1]:443" the bracket closes at 4: the host is the three characters from 1, the
        // port is what follows from 6.
        host = authority.substr(1, close - 1);
        port = authority.substr(close + 2);
    } else {
        const std::size_t colon = authority.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // At most five digits keep std::stol from overflowing. 99999 still passes here and is left to
    // the comparison with the origin's port.
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::pair{lower_ascii(host), std::stol(port)};
}

// The path and query of an absolute address, as the origin is asked for them.
std::optional<std::string> origin_form_of(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    // CURLU_PATH_AS_IS keeps "/a/../b" as written instead of folding it to "/b", so the origin is
    // asked for the very path the engine named.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&](CURLUPart which) -> std::string {
        char* raw = nullptr;
        if (curl_url_get(parsed.get(), which, &raw, 0) != CURLUE_OK || !raw) return "";
        std::unique_ptr<char, CurlTextDeleter> text(raw);
        return text.get();
    };
    std::string path = part(CURLUPART_PATH);
    if (path.empty()) path = "/";
    const std::string query = part(CURLUPART_QUERY);
    return query.empty() ? path : path + "?" + query;
}

std::string shown_origin(const std::string& scheme, const std::string& host, long port) {
    const bool bracketed = host.find(':') != std::string::npos;
    return scheme + "://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The origin's addresses, looked up once when the gate opens: each connection goes to what
// the download began with, and closing the gate never waits for a name lookup.
std::vector<ResolvedAddress> addresses_of(const UrlOrigin& origin, std::string* error) {
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(origin.port);
    const int failure = ::getaddrinfo(origin.host.c_str(), service.c_str(), &hints, &found);
    std::vector<ResolvedAddress> addresses;
    if (failure != 0 || !found) {
        if (error) *error = "cannot find " + origin.host + ": " + ::gai_strerror(failure);
        return addresses;
    }
    // Each result is copied, since freeaddrinfo releases the list while the gate needs the
    // addresses for as long as it lives. Their order is kept, and connect_to tries them in it.
    for (const addrinfo* address = found; address; address = address->ai_next) {
        ResolvedAddress resolved;
        resolved.family = address->ai_family;
        resolved.length = static_cast<socklen_t>(address->ai_addrlen);
        std::memcpy(&resolved.address, address->ai_addr, std::min<std::size_t>(address->ai_addrlen, sizeof resolved.address));
        addresses.push_back(resolved);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// A connection to one of `addresses`, waiting at most `limit` for it, or until `wake` is
// readable; none when none answers.
Fd connect_to(const std::vector<ResolvedAddress>& addresses, std::chrono::milliseconds limit, SocketHandle wake) {
    // One deadline covers all the addresses together: with a limit of 15 seconds, an address that
    // fails after 10 leaves 5 for the rest.
    const Clock::time_point deadline = Clock::now() + limit;
    for (const ResolvedAddress& address : addresses) {
        Fd upstream(open_socket(address.family, SOCK_STREAM, 0, true));
        if (!upstream.valid()) continue;
        if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
            if (!connect_pending(socket_error())) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entries[2] = {{upstream.get(), POLLOUT, 0}, {wake, POLLIN, 0}};
            if (left.count() <= 0 || poll_sockets(entries, 2, static_cast<int>(left.count())) <= 0) continue;
            if (entries[1].revents) return Fd();
            int error = 0;
            socklen_t length = sizeof error;
            // A socket turns writable when the attempt has failed as well as when it has
            // succeeded; SO_ERROR tells which.
            if (::getsockopt(upstream.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
                error != 0) {
                continue;
            }
        }
        // Connecting needed a wait that could be cut short; the socket goes back to blocking
        // before it is handed on.
        if (!set_nonblocking(upstream.get(), false)) continue;
        return upstream;
    }
    return Fd();
}

// Copies what each side sends to the other until either has finished sending and all it sent
// has been passed on, a side breaks off, or `wake` is readable. Without `client_sends`,
// anything more from the client ends the connection: one request per connection.
void relay(SocketHandle client, SocketHandle upstream, bool client_sends, SocketHandle wake) {
    // Kept on the heap, as 256 KiB is a lot for a thread's stack. One buffer serves both
    // directions because each piece is sent on before the next is read.
    std::vector<char> buffer(kRelayBuffer);
    bool client_open = true;
    bool upstream_open = true;
    while (client_open && upstream_open) {
        pollfd entries[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = poll_sockets(entries, 3, -1);
        if (ready < 0) {
            if (interrupted(socket_error())) continue;
            return;
        }
        if (entries[2].revents) return;
        for (int i = 0; i < 2; ++i) {
            // revents also reports a hang-up or an error, which nobody has to ask for; the read
            // that follows then returns the end or the failure.
            if (!entries[i].revents) continue;
            const SocketHandle from = i == 0 ? client : upstream;
            const SocketHandle to = i == 0 ? upstream : client;
            const long got = receive_some(from, buffer.data(), buffer.size());
            if (got < 0 && interrupted(socket_error())) continue;
            // The order of the tests matters: got is known to be positive by the time it becomes a
            // length, and bytes the client may not send are dropped before send_all could pass
            // them on.
            if (got <= 0 || (i == 0 && !client_sends) || !send_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                // The origin has said all it had (or one side broke off): the connection ends.
                (i == 0 ? client_open : upstream_open) = false;
                break;
            }
        }
    }
}

}  // namespace

std::unique_ptr<OriginGate> OriginGate::open(const UrlOrigin& origin, std::string* error) {
    auto fail = [&](const char* what) -> std::unique_ptr<OriginGate> {
        // Read before anything else, as building the text could overwrite the system's last error.
        const int failure = socket_error();
        if (error) *error = std::string(what) + ": " + socket_error_text(failure);
        return nullptr;
    };
    if (origin.scheme != "http" && origin.scheme != "https") {
        if (error) *error = "not an http or https address";
        return nullptr;
    }
    std::vector<ResolvedAddress> addresses = addresses_of(origin, error);
    if (addresses.empty()) return nullptr;
    Fd listener(open_socket(AF_INET, SOCK_STREAM));
    if (!listener.valid()) return fail("cannot open a socket");
    keep_port_alone(listener.get(), false);
    sockaddr_in address = loopback_address(0);  // the system's choice: a port nobody holds
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot listen on 127.0.0.1");
    }
    if (::listen(listener.get(), kListenBacklog) != 0) return fail("cannot listen on 127.0.0.1");
    // The bind asked for port 0, so the number really given has to be read back before the engine
    // can be told of it.
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("cannot read the listening port");
    }
    std::string wake_error;
    std::unique_ptr<SocketWaker> waker = SocketWaker::open(&wake_error);
    if (!waker) {
        if (error) *error = wake_error;
        return nullptr;
    }
    const int port = ntohs(address.sin_port);
    // Until release() the Fd closes the listener on each early return; from here the gate owns it
    // and closes it in its destructor.
    return std::unique_ptr<OriginGate>(
        new OriginGate(origin, std::move(addresses), listener.release(), std::move(waker), port));
}

OriginGate::OriginGate(UrlOrigin origin, std::vector<ResolvedAddress> addresses, SocketHandle listener,
                       std::unique_ptr<SocketWaker> waker, int port)
    : origin_(std::move(origin)), addresses_(std::move(addresses)), listener_(listener), waker_(std::move(waker)),
      port_(port) {
    // Started in the body, once the listener and the waker, which accept_loop uses at once, are in
    // place.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. closing_ is set before the wake, so that a woken thread sees it and keep()
// turns new sockets down. Once the acceptor is joined, connections_ no longer changes and can be
// walked without the lock. The sockets are shut down before the connection threads are joined,
// since one may be blocked in a send. Those joins happen with mutex_ free, because each thread
// takes it in forget() on its way out.
OriginGate::~OriginGate() {
    closing_ = true;
    waker_->wake();
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const SocketHandle socket : open_sockets_) shut_down_socket(socket);
    }
    for (Connection& connection : connections_) {
        if (connection.thread.joinable()) connection.thread.join();
    }
    close_socket(listener_);
}

std::string OriginGate::proxy_address() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy made under the lock, as a connection's thread may be writing the text meanwhile.
std::string OriginGate::refused_target() const {
    std::lock_guard lock(mutex_);
    return refused_target_;
}

// closing_ is tested under the same lock the destructor takes to shut the sockets down, so a
// socket is either in the set by then or turned down here.
bool OriginGate::keep(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    open_sockets_.insert(socket);
    return true;
}

void OriginGate::forget(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    open_sockets_.erase(socket);
}

void OriginGate::reap_finished() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        // done is set after serve has returned, when the thread no longer needs mutex_, so joining
        // it with the lock held cannot deadlock. The join has to come before the erase: destroying
        // a thread that is still joinable ends the program.
        if (it->done) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void OriginGate::accept_loop() {
    name_this_thread("plumo-gate");
    while (!closing_) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {waker_->watched(), POLLIN, 0}};
        const int ready = poll_sockets(entries, 2, -1);
        if (ready < 0 && interrupted(socket_error())) continue;
        if (ready < 0 || entries[1].revents) return;
        const SocketHandle client = accept_connection(listener_);
        if (client == kNoSocket) continue;
        // Threads that have ended stay in the list until another client comes. This call takes
        // mutex_ itself, so it has to stand before the lock below.
        reap_finished();
        std::lock_guard lock(mutex_);
        if (closing_) {
            close_socket(client);
            return;
        }
        // connections_ is a std::list, so this reference stays valid while others are added and
        // erased; the thread sets done through it.
        Connection& connection = connections_.emplace_back();
        // Inserted directly, not through keep(), which would lock mutex_ a second time.
        open_sockets_.insert(client);
        connection.thread = std::thread([this, client, &connection] {
            serve(client);
            connection.done = true;
        });
    }
}

void OriginGate::refuse(SocketHandle client_socket, std::string target) {
    // Whoever connected wrote it: no line breaks or escapes go into the log.
    for (char& c : target) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // below 0x20; UTF-8 text would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    {
        std::lock_guard lock(mutex_);
        refused_target_ = target;
    }
    // Set after the text, so whoever sees refused() return true finds a target in
    // refused_target().
    refused_ = true;
    log_line("A download's proxy refused a request for " + target + ": only " +
             shown_origin(origin_.scheme, origin_.host, origin_.port) + " gets its cookies and credentials.");
    send_all(client_socket, kRefusal);
}

void OriginGate::serve(SocketHandle client_socket) {
    name_this_thread("plumo-gate-link");
    Fd client(client_socket);
    // Its object is declared after client and so destroyed before it: the number leaves
    // open_sockets_ while the socket is still open. The other way round, the system could give the
    // number to a new socket, which the gate's destructor might then shut down.
    struct Forget {
        OriginGate& gate;
        SocketHandle socket;
        ~Forget() { gate.forget(socket); }
    } forget_client{*this, client_socket};
    const SocketHandle wake = waker_->watched();

    std::string received;
    const std::optional<std::size_t> head_end =
        read_head(client.get(), received, Clock::now() + kRequestLimit, wake);
    if (!head_end) return;
    // The views point into received, which must stay unchanged from here on: the forwarded headers
    // are built from them further down.
    const std::vector<std::string_view> lines = lines_of(std::string_view(received).substr(0, *head_end));
    const std::optional<RequestLine> request = lines.empty() ? std::nullopt : request_line_of(lines.front());
    if (!request) {
        refuse(client.get(), "a request the proxy cannot read");
        return;
    }

    const bool tunnel = request->method == "CONNECT";
    std::string asked;
    bool allowed = false;
    if (tunnel) {
        const auto target = connect_target(request->target);
        asked = target ? shown_origin("https", target->first, target->second) : "CONNECT " + request->target;
        // An http origin gets no tunnel, even to its own host and port. The host has to match
        // exactly, in the lower case connect_target gave it.
        allowed = target && origin_.scheme == "https" && target->first == origin_.host && target->second == origin_.port;
    } else {
        const std::optional<UrlOrigin> target = origin_of(request->target);
        const bool absolute = equal_ignoring_case(std::string_view(request->target).substr(0, 7), "http://");
        asked = target ? shown_origin(target->scheme, target->host, target->port) : "an address the proxy cannot read";
        // An https address in absolute form is refused even for an https origin, which is reached
        // by CONNECT alone. GET and HEAD are the methods let through, as no request body is sent
        // on.
        allowed = absolute && target && *target == origin_ && (request->method == "GET" || request->method == "HEAD");
    }
    if (!allowed) {
        refuse(client.get(), asked);
        return;
    }

    Fd upstream = connect_to(addresses_, kConnectLimit, wake);
    // keep() fails when the gate began to close during the connect; the Fd then closes the socket,
    // which was never registered.
    if (!upstream.valid() || !keep(upstream.get())) {
        // A gate that is closing ends its connections without a word.
        if (!closing_) send_all(client.get(), kUnreachable);
        return;
    }
    struct Forget forget_upstream{*this, upstream.get()};

    if (tunnel) {
        // What came after the CONNECT (the start of the encrypted exchange) is the tunnel's.
        const std::string after_head = received.substr(*head_end);
        if (!send_all(client.get(), kTunnelOpen)) return;
        if (!after_head.empty() && !send_all(upstream.get(), after_head)) return;
        relay(client.get(), upstream.get(), true, wake);
        return;
    }

    const std::optional<std::string> path = origin_form_of(request->target);
    if (!path) {
        send_all(client.get(), kUnreachable);
        return;
    }
    // One request per connection: whatever the engine sent after it is not passed on.
    const std::string forwarded = request->method + " " + *path + " " + request->version + "\r\n" + headers_closing(lines);
    if (!send_all(upstream.get(), forwarded)) return;

    // The answer's head says the connection ends with it, so that the engine asks its next
    // request (a redirect's, say) on a new connection, which is checked anew.
    std::string answer;
    const std::optional<std::size_t> answer_end =
        read_head(upstream.get(), answer, Clock::now() + kAnswerLimit, wake);
    if (!answer_end) {
        // An origin that sent nothing earns the client a 502; once part of a head has come, the
        // connection just closes.
        if (answer.empty() && !closing_) send_all(client.get(), kUnreachable);
        return;
    }
    const std::vector<std::string_view> answer_lines = lines_of(std::string_view(answer).substr(0, *answer_end));
    if (answer_lines.empty()) return;
    // read_head may have taken the start of the body along; it is put behind the new head, or the
    // client would miss those bytes.
    const std::string rewritten = std::string(answer_lines.front()) + "\r\n" + headers_closing(answer_lines) +
                                  answer.substr(*answer_end);
    if (!send_all(client.get(), rewritten)) return;
    relay(client.get(), upstream.get(), false, wake);
}

}  // namespace plumo
