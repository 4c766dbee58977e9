#include "curl_handle.h"

#include <mutex>

namespace plumo {

namespace {

int check_give_up(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* give_up = static_cast<const std::function<bool()>*>(data);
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
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_give_up);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &give_up);
}

}  // namespace plumo
