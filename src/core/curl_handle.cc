/*
 * Makes libcurl easy handles that free themselves and ties a caller's question to a running
 * transfer. Both ways to a new handle pass through curl_global_init_once, so the library is set up
 * before curl_easy_init runs.
 */
#include "curl_handle.h"

#include <mutex>

namespace plumo {

namespace {

int check_give_up(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* give_up = static_cast<const std::function<bool()>*>(data);
    // Any value but 0 makes libcurl abort the transfer. An empty function counts as "go on", since
    // calling it would throw.
    return (*give_up && (*give_up)()) ? 1 : 0;
}

}  // namespace

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandle new_curl_handle() {
    curl_global_init_once();
    return CurlHandle(curl_easy_init());
}

void ask_while_transferring(CURL* handle, const std::function<bool()>& give_up) {
    // libcurl calls no progress function while this option has its default of 1.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_give_up);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &give_up);
}

CurlHandle new_single_hop_handle(curl_write_callback write, void* data, char* error_text,
                                 const std::function<bool()>& give_up) {
    CurlHandle handle = new_curl_handle();
    if (!handle) return handle;
    CURL* curl = handle.get();
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, data);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    ask_while_transferring(curl, give_up);
    return handle;
}

}  // namespace plumo
