/*
 * Builds the JSON-RPC text of one engine call from a method name, a token and at most one option.
 */
#include "option_request.h"

namespace plumo {

std::string option_request_body(const std::string& method, const std::string& secret,
                                const std::optional<std::pair<std::string, std::string>>& option) {
    Json params = Json::array();
    // The token goes in first; without an option it stays the sole parameter.
    params.push_back("token:" + secret);
    if (option) {
        Json single = Json::object();
        single[option->first] = option->second;
        params.push_back(std::move(single));
    }
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = "1";
    body["method"] = method;
    body["params"] = std::move(params);
    return to_json_text(body);
}

}  // namespace plumo
