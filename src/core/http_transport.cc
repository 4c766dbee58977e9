#include "http_transport.h"

#include "curl_handle.h"

#include <mutex>
#include <vector>

namespace plumo {

namespace {

// Idle handles kept for reuse; more than this many at once are let go after their call.
constexpr std::size_t kMaxIdleHandles = 32;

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

// A stack of idle easy handles. Each handle keeps its own connection cache, and the most
// recently used one is handed out first, so sequential calls land on a warm connection.
struct HttpTransport::Pool {
    std::mutex mutex;
    std::vector<CURL*> idle;

    CURL* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    ~Pool() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
    }
};

HttpTransport::HttpTransport() : pool_(std::make_unique<Pool>()) { curl_global_init_once(); }

HttpTransport::~HttpTransport() = default;

HttpResponse HttpTransport::post_json(const std::string& url, const std::string& body,
                                      const HttpTimeouts& timeouts) {
    return perform(url, &body, timeouts);
}

HttpResponse HttpTransport::get(const std::string& url, const HttpTimeouts& timeouts) {
    return perform(url, nullptr, timeouts);
}

HttpResponse HttpTransport::perform(const std::string& url, const std::string* body,
                                    const HttpTimeouts& timeouts) {
    HttpResponse response;
    CURL* handle = pool_->take();
    if (!handle) {
        response.transport_error = "cannot create an HTTP handle";
        return response;
    }
    // Reset keeps the handle's live connections; only the options start over.
    curl_easy_reset(handle);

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
        response.transport_error = error_text[0] ? error_text : curl_easy_strerror(result);
        response.body.clear();
    }
    // The handle must not keep pointers into this call's buffers.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    pool_->give_back(handle);
    return response;
}

}  // namespace plumo
