// The engine's global options, changed at run time with one small JSON-RPC request per option
// ("aria2.changeGlobalOption"), outside the JSON-RPC client: at window construction and when
// the user changes a setting. Each call is one blocking exchange with short time-outs, so an
// engine that has gone away costs seconds, not a frozen window; its failure comes back as a
// Status for the caller to report.
#pragma once

#include "http_transport.h"
#include "status.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

inline constexpr HttpTimeouts kGlobalOptionTimeouts{std::chrono::seconds(2),
                                                    std::chrono::seconds(5)};

// The request address for the engine base address (`aria2cLocation`): base + "/jsonrpc".
std::string global_option_endpoint(std::string_view engine_location);

// Where option requests go and what they need: the request address, the secret, and for the
// local engine the check that keeps every request to the engine Plumo started
// (own_engine_check in engine_launch.h); none for a remote engine.
struct EngineAccess {
    std::string endpoint;
    std::string secret;
    std::optional<ListenerCheck> check;
};

// Sends one option, name and value unchanged. Fails when the engine cannot be reached, answers
// with an HTTP error, or refuses the option (an empty "seed-time", for example).
Status set_global_option(HttpTransport& transport, const EngineAccess& engine,
                         const std::string& name, const std::string& value);

struct GlobalOptionResult {
    Status status = Status::success();
    // False when no HTTP answer came at all (refused connection, time-out, bad address): the
    // next option would wait just as long for nothing.
    bool engine_reached = true;
    // The failure in short, for a list of options: the engine's own refusal, the transport's
    // error or the HTTP status.
    std::string reason;
};

// set_global_option, telling a missing engine apart from a refusal.
GlobalOptionResult send_global_option(HttpTransport& transport, const EngineAccess& engine,
                                      const std::string& name, const std::string& value);

// What the overall download limit sends and whether the sidebar's "Speed Limited" label shows.
struct SpeedLimit {
    std::string value;   // "0K" means no limit
    bool show_label = false;
};

// The limit (a whole number and a unit letter K, M or G, such as 1500K) when it is switched on
// and not zero; otherwise "0K" with the label hidden. The engine has no "G", so 2G is sent as
// 2048M. A text of another form counts as no limit: the engine would refuse it and keep an old
// limit while the label claimed a new one.
SpeedLimit speed_limit_value(bool enabled, std::string_view limit);

// Sends "max-overall-download-limit".
Status set_speed_limit(HttpTransport& transport, const EngineAccess& engine, const SpeedLimit& limit);

// The folder the engine downloads into: the local download directory, or with a remote engine
// the folder on that machine (`remote_location`, even when it is empty).
std::string engine_download_directory(bool remote, const std::string& download_directory,
                                      const std::string& remote_location);

// Sends "dir".
Status set_download_directory(HttpTransport& transport, const EngineAccess& engine,
                              const std::string& directory);

// Sends "header" with the empty text. Cookies are never given to the engine globally, where
// every site would receive every cookie: each download carries the header of its own address
// (cookie_header_for in cookie_jar.h).
Status clear_global_header(HttpTransport& transport, const EngineAccess& engine);

}  // namespace plumo
