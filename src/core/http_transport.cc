#include "http_transport.h"

#include "curl_handle.h"
#include "socket_port.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace plumo {

namespace {

// Idle handles kept for reuse; more than this many at once are let go after their call.
constexpr std::size_t kMaxIdleHandles = 32;

// Why a request that its ListenerCheck stopped got no answer.
constexpr const char* kRefusedListener = "the listener there is not the one this request is meant for";

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const char* line) {
        if (curl_slist* grown = curl_slist_append(list, line)) list = grown;
    }
};

}  // namespace

// An easy handle and what it knows of the connections it keeps: the sockets it opened that
// await their proof (with the answer the check gave before each was connected) and those
// proved. Every socket of the handle is made and closed through it, whatever the request, so
// a descriptor number that comes back for a new socket never inherits an old one's trust.
struct HttpTransport::PooledHandle {
    CURL* curl = curl_easy_init();
    const ListenerCheck* check = nullptr;       // the current request's, if any
    std::map<curl_socket_t, std::string> awaiting_proof;
    std::set<curl_socket_t> proved;
    bool refused = false;                       // the current request was stopped by the check

    PooledHandle() = default;
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    // The connections close here, through close_socket, while the records still exist.
    ~PooledHandle() {
        if (curl) curl_easy_cleanup(curl);
    }

    void forget(curl_socket_t socket) {
        awaiting_proof.erase(socket);
        proved.erase(socket);
    }

    static curl_socket_t open_socket(void* data, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<PooledHandle*>(data);
        std::optional<std::string> before;
        if (self->check && self->check->proof) {
            before = self->check->proof();
            if (!before) {
                self->refused = true;
                return CURL_SOCKET_BAD;
            }
        }
        const curl_socket_t socket = plumo::open_socket(address->family, address->socktype, address->protocol);
        if (socket == CURL_SOCKET_BAD) return socket;
        self->forget(socket);
        if (before) self->awaiting_proof.emplace(socket, std::move(*before));
        return socket;
    }

    static int close_socket(void* data, curl_socket_t socket) {
        static_cast<PooledHandle*>(data)->forget(socket);
        plumo::close_socket(socket);
        return 0;
    }

    // The socket of this handle whose local port is `port`.
    std::optional<curl_socket_t> socket_on_local_port(int port) const {
        auto local_port = [](curl_socket_t socket) -> int {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
            if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
            if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
            return -1;
        };
        for (const auto& [socket, before] : awaiting_proof) {
            if (local_port(socket) == port) return socket;
        }
        for (curl_socket_t socket : proved) {
            if (local_port(socket) == port) return socket;
        }
        return std::nullopt;
    }

    // Runs once the connection is made or taken from the cache, before the request is sent.
    static int before_request(void* data, char*, char*, int, int local_port) {
        auto* self = static_cast<PooledHandle*>(data);
        if (!self->check || !self->check->proof) return CURL_PREREQFUNC_OK;
        const std::optional<curl_socket_t> socket = self->socket_on_local_port(local_port);
        if (socket && self->proved.count(*socket)) return CURL_PREREQFUNC_OK;
        if (socket) {
            const auto awaiting = self->awaiting_proof.find(*socket);
            const std::optional<std::string> after = self->check->proof();
            if (after && *after == awaiting->second) {
                self->awaiting_proof.erase(awaiting);
                self->proved.insert(*socket);
                return CURL_PREREQFUNC_OK;
            }
            // Never tried again: that listener cannot come back.
            self->awaiting_proof.erase(awaiting);
        }
        self->refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
};

// A stack of idle easy handles. Each handle keeps its own connection cache, and the most
// recently used one is handed out first, so sequential calls land on a warm connection.
struct HttpTransport::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<PooledHandle>> idle;

    std::unique_ptr<PooledHandle> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                std::unique_ptr<PooledHandle> handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
        }
        auto handle = std::make_unique<PooledHandle>();
        if (!handle->curl) return nullptr;
        return handle;
    }

    void give_back(std::unique_ptr<PooledHandle> handle) {
        std::lock_guard lock(mutex);
        if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
    }
};

HttpTransport::HttpTransport() : pool_(std::make_unique<Pool>()) { curl_global_init_once(); }

HttpTransport::~HttpTransport() = default;

HttpResponse HttpTransport::post_json(const std::string& url, const std::string& body,
                                      const HttpTimeouts& timeouts, const ListenerCheck* check) {
    return perform(url, &body, timeouts, check);
}

HttpResponse HttpTransport::get(const std::string& url, const HttpTimeouts& timeouts) {
    return perform(url, nullptr, timeouts, nullptr);
}

HttpResponse HttpTransport::perform(const std::string& url, const std::string* body,
                                    const HttpTimeouts& timeouts, const ListenerCheck* check) {
    HttpResponse response;
    if (check && check->may_send && !check->may_send()) {
        response.transport_error = kRefusedListener;
        return response;
    }
    std::unique_ptr<PooledHandle> pooled = pool_->take();
    if (!pooled) {
        response.transport_error = "cannot create an HTTP handle";
        return response;
    }
    CURL* handle = pooled->curl;
    // Reset keeps the handle's live connections; only the options start over.
    curl_easy_reset(handle);
    pooled->check = check;
    pooled->refused = false;
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &PooledHandle::open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, pooled.get());
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &PooledHandle::close_socket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, pooled.get());
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &PooledHandle::before_request);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, pooled.get());

    HeaderList headers;
    if (body) headers.add("Content-Type: application/json");
    headers.add("Accept: application/json");
    headers.add("Expect:");  // no 100-continue round trip for large bodies (torrent files)

    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Loopback never goes through a proxy; a remote engine may still need one.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    if (body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_OK) {
        response.transport_ok = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        response.transport_error = pooled->refused ? kRefusedListener
                                   : error_text[0] ? error_text
                                                   : curl_easy_strerror(result);
        response.body.clear();
    }
    // The handle must not keep pointers into this call's buffers.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    pooled->check = nullptr;
    pool_->give_back(std::move(pooled));
    return response;
}

}  // namespace plumo
