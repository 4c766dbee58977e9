// Client for aria2's JSON-RPC interface, and the engine download handle.
//
// Every operation is one HTTP exchange and safe to call from many threads at once. Failures
// come back as RpcError, whose text says what the engine (or the network) answered.
#pragma once

#include "http_transport.h"
#include "json_text.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumo {

class RpcError : public std::runtime_error {
public:
    enum class Kind { transport, http_status, engine, bad_answer };
    RpcError(Kind kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    // The engine's JSON-RPC error code (kind engine) or the HTTP status (kind http_status).
    int code() const { return code_; }

private:
    Kind kind_;
    int code_;
};

struct EngineFile {
    std::string path;
    std::vector<std::string> uris;
    long long length = 0;
    long long completed_length = 0;
    bool selected = true;
};

class Aria2Client;

// One download in the engine, as of its last refresh.
class EngineDownload {
public:
    EngineDownload(std::shared_ptr<Aria2Client> client, Json status);

    const std::string& gid() const { return gid_; }
    std::string name() const;
    std::string status() const;          // "active", "waiting", "paused", "error", "complete", "removed"
    std::vector<EngineFile> files() const;
    std::string info_hash() const;
    std::string error_code() const;      // "" or the engine's code as text, "0" for none
    std::string error_message() const;
    std::string dir() const;
    std::string following() const;       // gid of the download this one's metadata started
    std::vector<std::string> followed_by() const;

    bool is_torrent() const;
    bool is_metadata() const;
    bool seeder() const;
    bool is_complete() const { return status() == "complete"; }
    bool is_paused() const { return status() == "paused"; }
    bool is_active() const { return status() == "active"; }

    double progress() const;             // percent, 0 to 100
    long long download_speed() const;    // bytes per second
    long long upload_speed() const;
    long long total_length() const;
    long long completed_length() const;
    long long upload_length() const;
    int connections() const;
    int num_seeders() const;
    std::optional<std::chrono::seconds> eta() const;  // absent when the speed is 0
    std::string total_length_string() const;          // such as "1.50 MiB"
    const Json& raw() const { return status_; }

    void refresh();                      // throws RpcError
    void pause(bool force = true);
    void resume();
    // Removes the download and its result, so it no longer appears in any list.
    void remove(bool force = true);

private:
    std::shared_ptr<Aria2Client> client_;
    std::string gid_;
    Json status_;
};

class Aria2Client : public std::enable_shared_from_this<Aria2Client> {
public:
    // host: scheme and host, such as "http://localhost"; port as text; secret may be empty.
    static std::shared_ptr<Aria2Client> create(std::string host, std::string port,
                                               std::string secret, HttpTimeouts timeouts = {});

    const std::string& endpoint() const { return endpoint_; }

    // The generic call: the method's result, or RpcError. The token goes first.
    Json call(const std::string& method, Json params = Json::array());
    // Without the token (system.listMethods and the like).
    Json call_without_token(const std::string& method, Json params = Json::array());

    std::shared_ptr<EngineDownload> add_uris(const std::vector<std::string>& uris,
                                             const Json& options = Json::object());
    std::string add_torrent(const std::string& torrent_path, const Json& options = Json::object());
    std::vector<std::shared_ptr<EngineDownload>> get_downloads();
    std::shared_ptr<EngineDownload> get_download(const std::string& gid);
    void shutdown(bool force = false);
    Json raw_call(const std::string& method, Json params) { return call(method, std::move(params)); }
    Json global_options();
    std::string version();

private:
    Aria2Client(std::string host, std::string port, std::string secret, HttpTimeouts timeouts);

    std::string endpoint_;
    std::string secret_;
    HttpTimeouts timeouts_;
    HttpTransport transport_;
};

}  // namespace plumo
