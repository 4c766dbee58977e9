/*
 * Each setter here hands one option name and value to send_global_option, which makes a single
 * blocking request and sorts the outcome. The checks run in a fixed order: transport failure, the
 * engine's own error, the HTTP status, then a missing result, so the first that applies gives the
 * reason. set_global_option keeps just the Status of that outcome. speed_limit_value touches no
 * network: it turns the user's text into the value that set_speed_limit later sends.
 */
#include "engine_options.h"

#include "json_parse.h"
#include "json_text.h"
#include "log.h"
#include "option_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace plumo {

namespace {

constexpr const char* kChangeGlobalOption = "aria2.changeGlobalOption";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The engine's error message from its answer, or "" when it reports none.
std::string engine_error_of(const Json& answer) {
    if (!answer.is_object()) return "";
    const auto error = answer.find("error");
    if (error == answer.end() || error->is_null()) return "";
    if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
    // An error without a readable message still needs some text, because send_global_option takes
    // "" to mean that the engine accepted the option.
    return "unexpected error";
}

}  // namespace

std::string global_option_endpoint(std::string_view engine_location) {
    return std::string(engine_location) + "/jsonrpc";
}

Status set_global_option(HttpTransport& transport, const EngineAccess& engine,
                         const std::string& name, const std::string& value) {
    return send_global_option(transport, engine, name, value).status;
}

GlobalOptionResult send_global_option(HttpTransport& transport, const EngineAccess& engine,
                                      const std::string& name, const std::string& value) {
    const HttpResponse response = transport.post_json(
        engine.endpoint, option_request_body(kChangeGlobalOption, engine.secret, std::pair(name, value)),
        kGlobalOptionTimeouts, engine.check ? &*engine.check : nullptr);
    // For messages only; the request itself goes to the full endpoint.
    const std::string shown_endpoint = without_credentials(engine.endpoint);
    if (!response.transport_ok) {
        return {Status::failure("The engine at " + shown_endpoint +
                                " cannot be reached: " + response.transport_error),
                false, response.transport_error};
    }
    const Json answer = parse_json(response.body);
    // Looked at before the HTTP status, so that an error object arriving with a 400 is reported in
    // the engine's words and not as "HTTP 400".
    if (const std::string refusal = engine_error_of(answer); !refusal.empty()) {
        return {Status::failure("The engine refused the option " + name + ": " + refusal), true,
                refusal};
    }
    if (response.status < 200 || response.status >= 300) {
        const std::string http = "HTTP " + std::to_string(response.status);
        return {Status::failure("The engine at " + shown_endpoint + " answered " + http +
                                " to the option " + name),
                true, http};
    }
    // A 2xx status alone proves little: some other server at this address could answer 200 with a
    // web page. Only an object with "result" counts as acceptance.
    if (!answer.is_object() || !answer.contains("result")) {
        return {Status::failure("The engine at " + shown_endpoint +
                                " sent an answer that is not JSON-RPC to the option " + name),
                true, "not a JSON-RPC answer"};
    }
    return {};
}

SpeedLimit speed_limit_value(bool enabled, std::string_view limit) {
    const SpeedLimit none{"0K", false};
    // The shortest usable text is one digit and a unit, such as "5M".
    if (!enabled || limit.size() < 2) return none;
    const std::string_view digits = limit.substr(0, limit.size() - 1);
    // Rejects signs, blanks and fractions, so "-5M" and "1.5M" both end as no limit.
    if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return none;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A number too large for 64 bits ends here as an error, and "0M" becomes "0K" with the label
    // hidden.
    if (error != std::errc() || end != digits.data() + digits.size() || number == 0) return none;

    switch (limit.back()) {
        case 'K': case 'k': case 'M': case 'm':
            return {std::string(limit), true};
        case 'G': case 'g':
            // The engine knows no "G"; the same limit in mebibytes.
            if (number > std::numeric_limits<std::uint64_t>::max() / 1024) return none;
            // The check above keeps the product in range: 18014398509481984 times 1024 would wrap
            // to 0.
            return {std::to_string(number * 1024) + "M", true};
        default:
            return none;
    }
}

Status set_speed_limit(HttpTransport& transport, const EngineAccess& engine, const SpeedLimit& limit) {
    return set_global_option(transport, engine, "max-overall-download-limit",
                             limit.value);
}

std::string engine_download_directory(bool remote, const std::string& download_directory,
                                      const std::string& remote_location) {
    return remote ? remote_location : download_directory;
}

Status set_download_directory(HttpTransport& transport, const EngineAccess& engine,
                              const std::string& directory) {
    return set_global_option(transport, engine, "dir", directory);
}

Status clear_global_header(HttpTransport& transport, const EngineAccess& engine) {
    return set_global_option(transport, engine, "header", "");
}

}  // namespace plumo
