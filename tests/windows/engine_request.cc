/*
 * Talks JSON-RPC to an aria2 engine on this machine. engine_downloads builds on engine_call, which
 * builds on engine_answer, the one place that uses the network. A failed transfer travels up as an
 * empty text, then as a discarded value, and ends as a list without entries.
 */
#include "engine_request.h"

#include "json_parse.h"

#include <curl/curl.h>

namespace plumo::test {

// An HTTP error status still returns its body, so a refusal can be read.
std::string engine_answer(const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:6801/jsonrpc");
    // curl keeps only the pointer; `body` outlives the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK ? answer : "";
}

Json engine_call(const std::string& secret, const std::string& method, Json params) {
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = "test";
    request["method"] = method;
    // aria2 expects the token as the first parameter, so `params` must be an array.
    params.insert(params.begin(), "token:" + secret);
    request["params"] = std::move(params);
    const std::string answer = engine_answer(to_json_text(request));
    return answer.empty() ? Json(Json::value_t::discarded) : parse_json(answer);
}

std::vector<std::pair<std::string, std::string>> engine_downloads(const std::string& secret) {
    const Json keys = Json::array({"files", "status"});
    std::vector<std::pair<std::string, std::string>> found;
    // Three separate requests: a download that changes state between them can appear twice or not
    // at all.
    for (const Json& answer : {engine_call(secret, "aria2.tellActive", Json::array({keys})),
                               engine_call(secret, "aria2.tellWaiting", Json::array({0, 1000, keys})),
                               engine_call(secret, "aria2.tellStopped", Json::array({0, 1000, keys}))}) {
        if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_array()) continue;
        for (const Json& download : answer["result"]) {
            const Json& files = download.value("files", Json::array());
            std::string address;
            // A download without addresses is still listed, with "".
            if (!files.empty() && files[0].contains("uris") && !files[0]["uris"].empty()) {
                address = files[0]["uris"][0].value("uri", "");
            }
            found.emplace_back(address, download.value("status", ""));
        }
    }
    return found;
}

}  // namespace plumo::test
