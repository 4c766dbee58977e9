// Client for aria2's JSON-RPC interface, and the engine download handle.
//
// Every operation is one HTTP exchange and safe to call from many threads at once. Failures
// come back as RpcError, whose text says what the engine (or the network) answered.
#pragma once

#include "http_transport.h"
#include "json_text.h"
#include "listing_scan.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumo {

class RpcError : public std::runtime_error {
public:
    // local_file: a file the call needed (a torrent file) could not be read.
    enum class Kind { transport, http_status, engine, bad_answer, local_file };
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

// A text field of an engine record, as the record itself reads it: a text, or an integer
// written out; anything else, or no such field, reads as "".
std::string engine_text_field(const Json& record, const char* key);
// The figures of an engine record (a listing's entry or a full status), as its texts.
ListedFigures listed_figures_of(const Json& record);

// The engine's refusal that a JSON-RPC error object (or a multicall's fault entry) holds: its
// integer code, else 0, and its message, else `fallback`.
RpcError engine_fault(const Json& fault, const std::string& fallback);

// One download in the engine, as of its last refresh. Readers and refresh() may run on
// different threads at once. A handle made without a client only interprets its record.
class EngineDownload {
public:
    EngineDownload(std::shared_ptr<Aria2Client> client, Json status);
    EngineDownload(const EngineDownload& other);
    EngineDownload& operator=(const EngineDownload& other);

    const std::string& gid() const { return gid_; }
    // The torrent's name, else the first file's name, else the last path segment of the
    // first address; "[METADATA]" and the info hash (or the magnet's dn) for a magnet link's
    // metadata download, as aria2 names it.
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
    // Has all of its data and seeds (a torrent).
    bool seeder() const;
    bool is_complete() const { return status_is("complete"); }
    bool is_paused() const { return status_is("paused"); }
    bool is_active() const { return status_is("active"); }

    double progress() const;             // percent, 0 to 100
    long long download_speed() const;    // bytes per second
    long long upload_speed() const;
    long long total_length() const;
    long long completed_length() const;
    long long upload_length() const;
    int connections() const;
    int num_seeders() const;
    // Absent when the speed is 0 or the total length is not known yet.
    std::optional<std::chrono::seconds> eta() const;
    std::string total_length_string() const;          // such as "1.50 MiB"
    std::string completed_length_string() const;      // the same form
    Json raw() const;                                 // a copy of the engine's record

    void refresh();                      // throws RpcError
    // Takes the fields of a partial status (an answer to tellStatus with keys) over the
    // record's; the fields not asked for keep their last values. Whether any field changed.
    bool update(const Json& fields);
    // The same, taking the values of `fields` over instead of copying them.
    bool update(Json&& fields);
    // The same with the moving figures of a listing (status, lengths, speed), which are held
    // flat and written into the record's fields only where they changed.
    bool update(const ListedFigures& figures);
    // How many times the record has changed: equal counts, an equal record.
    std::uint64_t changes() const;
    void pause(bool force = true);
    void resume();
    // Removes the download and its result, so it no longer appears in any list.
    void remove(bool force = true);

private:
    Aria2Client& engine() const;         // throws RpcError when made without a client
    void set_status(Json status);
    bool status_is(std::string_view status) const;
    // Reads again the fields that every tick's step asks for, from status_; the name only when
    // `name_inputs` (one of the fields it is made of may have changed). Under mutex_.
    void read_figures(bool name_inputs);
    // update's work, with the lock held.
    template <typename Fields>
    bool merge_locked(Fields&& fields);

    std::shared_ptr<Aria2Client> client_;
    std::string gid_;
    mutable std::mutex mutex_;           // guards status_, changes_ and the figures below
    Json status_;
    std::uint64_t changes_ = 0;
    // What status_ says, read once a change rather than at every question.
    std::string status_text_;
    std::string name_;
    long long total_length_ = 0;
    long long completed_length_ = 0;
    long long download_speed_ = 0;
};


class Aria2Client : public std::enable_shared_from_this<Aria2Client> {
public:
    // host: scheme and host, such as "http://localhost"; port as text; secret may be empty.
    static std::shared_ptr<Aria2Client> create(std::string host, std::string port,
                                               std::string secret, HttpTimeouts timeouts = {});

    const std::string& endpoint() const { return endpoint_; }

    // Every request goes out only as `check` allows (the local engine: not before its port is
    // known to be its own, not after it ended, and every new connection proved to reach it);
    // a refused call fails as a transport error. Set it before the client is shared between
    // threads.
    void set_listener_check(ListenerCheck check) { listener_check_ = std::move(check); }

    // A client of the same engine, with the same secret and check, whose every call has `timeouts`.
    std::shared_ptr<Aria2Client> with_timeouts(HttpTimeouts timeouts) const;

    // The generic call: the method's result, or RpcError. The token goes first.
    Json call(const std::string& method, Json params = Json::array());
    // Without the token (system.listMethods and the like).
    Json call_without_token(const std::string& method, Json params = Json::array());
    // Several calls in one exchange (system.multicall), each with the token. The answers in
    // the calls' order: each the call's result wrapped in a list of one, or a fault object.
    Json multicall(const std::vector<std::pair<std::string, Json>>& calls);
    // One call of a system.multicall written out as text, with the token, so that a caller
    // that makes the same calls again and again writes each only once.
    std::string multicall_entry_text(const std::string& method, Json params) const;
    // system.multicall of `count` calls written by multicall_entry_text and joined with
    // ", ": answers as multicall's.
    Json multicall_text(std::string_view joined_entries, std::size_t count);

    std::shared_ptr<EngineDownload> add_uris(const std::vector<std::string>& uris,
                                             const Json& options = Json::object());
    std::string add_torrent(const std::string& torrent_path, const Json& options = Json::object());
    // The same with the torrent file's bytes.
    std::string add_torrent_content(const std::string& torrent, const Json& options = Json::object());
    std::vector<std::shared_ptr<EngineDownload>> get_downloads();
    // The same list (active, waiting, stopped) in one exchange, system.multicall, so that
    // the client's time-outs bound the whole listing; with `keys` (a list of field names),
    // only those fields of each download.
    std::vector<std::shared_ptr<EngineDownload>> get_all_downloads(const Json& keys = Json());
    // The same listing as the engine's status objects, unread: for a caller that only looks
    // at a field or two of each.
    std::vector<Json> list_all_statuses(const Json& keys = Json());
    // The same listing with only each download's gid and status, read from the answer's text
    // as it comes (listing_scan.h). Errors as list_all_statuses. Every listing holds every
    // download, however many wait or have stopped.
    std::vector<GidAndStatus> list_gids_and_statuses();
    // The active downloads' figures (aria2.tellActive with listed_figures_keys), read from the
    // answer's text as it comes: what a tick asks of a thousand running downloads in one call.
    std::vector<ListedFigures> list_active_figures();
    std::shared_ptr<EngineDownload> get_download(const std::string& gid);
    void shutdown(bool force = false);
    Json raw_call(const std::string& method, Json params) { return call(method, std::move(params)); }
    Json global_options();
    std::string version();

private:
    Aria2Client(std::string host, std::string port, std::string secret, HttpTimeouts timeouts);

    Json exchange(const std::string& method, Json params);
    // The same with the parameters as JSON text.
    Json exchange_text(const std::string& method, std::string_view params_text);
    // The calls written by multicall_entry_text and joined with ", ".
    std::string joined_entries_text(const std::vector<std::pair<std::string, Json>>& calls) const;
    // The request sent and its answer received, unread; `id` is the request's.
    HttpResponse post_request(const std::string& method, std::string_view params_text, std::string* id);
    // The result of an answer to the request `id`, or the RpcError it amounts to.
    Json result_of_answer(const HttpResponse& response, const std::string& id, const std::string& method);

    std::string endpoint_;
    std::string shown_endpoint_;   // the endpoint without credentials, for messages
    std::string secret_;
    HttpTimeouts timeouts_;
    std::optional<ListenerCheck> listener_check_;
    HttpTransport transport_;
    // The waiting and stopped downloads the listing asks at once: grown when a list filled
    // it, so that an engine holding thousands is listed whole in one exchange from then on.
    std::atomic<std::size_t> listing_page_{0};
    std::size_t listing_page() const;
    void grow_listing_page(std::size_t filled);
};

}  // namespace plumo
