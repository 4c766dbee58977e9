#include "head_request.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace plumo {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int check_give_up(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* give_up = static_cast<const std::function<bool()>*>(data);
    return (*give_up && (*give_up)()) ? 1 : 0;
}

// A HEAD answer has no body; anything a broken server sends anyway is dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

HeadAnswer head_request(const std::string& url, const HeadTimeouts& timeouts,
                        const std::function<bool()>& give_up) {
    global_init_once();
    HeadAnswer answer;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        answer.failure = "cannot create an HTTP handle";
        return answer;
    }
    CURL* curl = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_give_up);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &give_up);

    CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        answer.reached = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        answer.failure = error_text[0] ? error_text : curl_easy_strerror(result);
    }
    return answer;
}

}  // namespace plumo
