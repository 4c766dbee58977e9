/*
 * Performs one blocking HTTP GET with libcurl and sorts the outcome into too large, failed or
 * answered. The write callback fills the answer's body directly and shares a flag with the caller,
 * which tells a stop at the cap from other transfer errors.
 */
#include "bounded_get.h"

#include "curl_handle.h"

namespace plumo {

namespace {

struct BodySink {
    std::string* body;
    std::size_t limit;
    bool overflowed = false;
};

// Returning any number but the bytes offered makes libcurl fail the transfer. A piece that would
// cross the limit is refused whole: with a limit of 10 and 8 kept, 2 more bytes fit and 3 do not.
std::size_t keep_within_limit(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    const std::size_t bytes = size * count;
    if (sink->body->size() + bytes > sink->limit) {
        sink->overflowed = true;
        return CURL_WRITEFUNC_ERROR;   // ends the transfer here, nothing more is read
    }
    sink->body->append(data, bytes);
    return bytes;
}

}  // namespace

BoundedGetAnswer bounded_get(const BoundedGetRequest& request) {
    BoundedGetAnswer answer;
    // The buffer and the sink are declared before the handle, so they outlive it; libcurl writes
    // through pointers to both.
    char error_text[CURL_ERROR_SIZE] = {};
    BodySink sink{&answer.body, request.max_body};
    CurlHandle handle = new_single_hop_handle(keep_within_limit, &sink, error_text, request.give_up);
    if (!handle) {
        answer.failure = "cannot create an HTTP handle";
        return answer;
    }
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // A declared length past the cap is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    if (!request.cookie_pairs.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, request.cookie_pairs.c_str());
    if (request.credentials) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.credentials->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.credentials->password.c_str());
    }

    const CURLcode result = curl_easy_perform(curl);
    // Must come before the general error check: a stop by the callback is also an error result,
    // and only the flag tells it apart.
    if (result == CURLE_FILESIZE_EXCEEDED || sink.overflowed) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        answer.reached = true;
        answer.too_large = true;
        answer.body.clear();
        return answer;
    }
    if (result != CURLE_OK) {
        // The buffer starts empty, so an empty one means libcurl gave no detail and its general
        // text for the code is used.
        answer.failure = error_text[0] ? error_text : curl_easy_strerror(result);
        answer.body.clear();
        return answer;
    }
    answer.reached = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // The text belongs to the handle, so it is copied before the handle goes.
    if (location) answer.location = location;
    return answer;
}

}  // namespace plumo
