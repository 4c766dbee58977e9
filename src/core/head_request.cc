/*
 * Sends HEAD hop by hop over one reused curl handle until an answer is not a redirect that can be
 * followed. Each round decides anew which cookies and credentials the current address may get,
 * sends the request, and then repeats it with the password, moves to the next address or fills in
 * the answer. One deadline covers all rounds.
 */
#include "head_request.h"

#include "curl_handle.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace plumo {

namespace {

using Clock = std::chrono::steady_clock;

// A HEAD answer has no body; anything a broken server sends anyway is dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Other 3xx answers, such as 304, count as final.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_http(const std::string& url) {
    const std::optional<UrlOrigin> origin = origin_of(url);
    return origin && (origin->scheme == "http" || origin->scheme == "https");
}

long milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never 0, because libcurl reads a zero timeout as "use the default", which for the whole
    // request means no limit.
    return std::max<long>(1, static_cast<long>(left.count()));
}

}  // namespace

HeadAnswer head_request(const std::string& url, const HeadTimeouts& timeouts,
                        const std::function<bool()>& give_up, const HeadSecrets& secrets) {
    HeadAnswer answer;
    char error_text[CURL_ERROR_SIZE] = {};
    // Each hop is a request of its own here, with the cookies and credentials of its address.
    CurlHandle handle = new_single_hop_handle(discard, nullptr, error_text, give_up);
    if (!handle) {
        answer.failure = "cannot create an HTTP handle";
        return answer;
    }
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));

    const Clock::time_point deadline = Clock::now() + timeouts.total;
    const bool have_credentials = secrets.credentials.has_value();
    bool credentials_asked = have_credentials && secrets.credentials_up_front;
    std::string current = url;
    long redirects = 0;
    while (true) {
        if (Clock::now() >= deadline) {
            answer.failure = "the server did not answer in time";
            return answer;
        }
        if (give_up && give_up()) {
            answer.failure = "given up";
            return answer;
        }
        // Compared with the first address, not the previous hop, so a chain that leaves the origin
        // and returns gets the credentials again.
        const bool on_origin = current == url || same_origin(current, url);
        const bool send_credentials = credentials_asked && on_origin;
        const std::string cookies = cookie_pairs_for(current, secrets.cookies);
        answer.carried_secrets = answer.carried_secrets || send_credentials || !cookies.empty();
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        // Set on every round, since the handle keeps its options: the null clears what an earlier
        // hop was given.
        curl_easy_setopt(curl, CURLOPT_USERNAME, send_credentials ? secrets.credentials->user.c_str() : nullptr);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, send_credentials ? secrets.credentials->password.c_str() : nullptr);
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());
        const long left = milliseconds_left(deadline);
        // With the default limits, a first hop of 15 seconds leaves 5000 ms, which then caps the
        // connection time too.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min(left, static_cast<long>(timeouts.connect.count())));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
        error_text[0] = '\0';

        const CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK) {
            answer.failure = error_text[0] ? error_text : curl_easy_strerror(result);
            return answer;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        // The first address's own origin asks for the password: ask once more, with it.
        if (status == 401 && have_credentials && on_origin && !send_credentials) {
            // This stays true, so the repeat happens once at most; a 401 to a request that carried
            // the credentials is a final answer.
            credentials_asked = true;
            continue;
        }
        char* location = nullptr;
        if (is_redirect(status)) curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // Also taken by a redirect status without a Location header: it is reported as reached,
        // with its 3xx status.
        if (!location) {
            answer.reached = true;
            answer.status = status;
            answer.final_url = current;
            answer.credentials_for_final = send_credentials;
            struct curl_header* disposition = nullptr;
            if (curl_easy_header(curl, "Content-Disposition", 0, CURLH_HEADER, -1, &disposition) == CURLHE_OK &&
                disposition && disposition->value) {
                answer.content_disposition = disposition->value;
            }
            return answer;
        }
        // Copied because the string belongs to the handle and does not outlive its next request.
        std::string next = location;
        if (!is_http(next)) {
            answer.failure = "redirected to an address that is not http or https";
            return answer;
        }
        // The 20th redirect is still followed and the 21st fails; the repeat after a 401 is not
        // counted.
        if (++redirects > kMaxRedirects) {
            answer.failure = "too many redirects";
            return answer;
        }
        current = std::move(next);
    }
}

}  // namespace plumo
