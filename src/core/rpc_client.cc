/*
 * Talks JSON-RPC over HTTP to the aria2 engine and keeps the last known status of its downloads.
 * Aria2Client writes a request, posts it and turns the answer into a result or an RpcError whose
 * kind tells where it failed. EngineDownload holds one status object under its own mutex, with the
 * name and the main figures worked out beforehand; its getters answer from that copy, while
 * refresh, pause, resume and remove go to the engine. Listings ask for active, waiting and stopped
 * downloads in one exchange and start over with a larger page when one fills up.
 */
#include "rpc_client.h"

#include "file_access.h"
#include "json_parse.h"
#include "log.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace plumo {

namespace {

// How long remove() waits for the engine to move a download to its stopped list.
constexpr auto kRemovalWait = std::chrono::seconds(10);
// The pause between two status queries; with a wait of 10 s that makes about 500 queries at most.
constexpr auto kRemovalPoll = std::chrono::milliseconds(20);

// Stopped downloads keep a result in the engine until removeDownloadResult.
// Request ids are unique across all clients of the process.
std::atomic<unsigned long long> next_request_id{1};

// "paused" and "waiting" are not among these, so remove() still has to ask the engine to remove
// such a download.
bool is_stopped_status(const std::string& status) {
    return status == "complete" || status == "error" || status == "removed";
}

// aria2 sends numbers as decimal texts.
long long number_field(const Json& object, const char* key) {
    // Whatever cannot be read as a number counts as 0, so callers cannot tell a missing field from
    // a real zero.
    if (!object.is_object()) return 0;
    auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_integer()) return found->get<long long>();
    if (!found->is_string()) return 0;
    const std::string& text = found->get_ref<const std::string&>();
    char* end = nullptr;
    // strtoll reports an overflow through errno but does not clear it on success. An overflow
    // reads as 0, while "12abc" reads as 12, because only a text without leading digits is
    // refused.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) return 0;
    return value;
}

// "/a/b.iso" gives "b.iso", and "/a/" gives an empty text, which the callers take as no name.
std::string last_path_segment(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "report%20final.pdf" -> "report final.pdf"; kept as it is when it does not decode to text.
std::string percent_decoded(const std::string& text) {
    // GLib returns null for a broken escape; otherwise the text is newly allocated and has to go
    // back through g_free.
    char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
    if (!decoded) return text;
    std::string result = g_utf8_validate(decoded, -1, nullptr) ? decoded : text;
    g_free(decoded);
    return result;
}

// The last path segment of an address, without its query or fragment.
std::string name_from_uri(const std::string& uri) {
    std::string without_query = uri.substr(0, uri.find_first_of("?#"));
    std::size_t scheme = without_query.find("://");
    std::size_t path_start = scheme == std::string::npos
                                 ? 0
                                 : without_query.find('/', scheme + 3);
    if (path_start == std::string::npos) return without_query;  // no path at all
    std::string segment = last_path_segment(without_query.substr(path_start));
    // An address ending in a slash has no last segment, so the address itself serves as the name.
    if (segment.empty()) return without_query;
    return percent_decoded(segment);
}

// An entry may be a plain text or an object with a "uri" member; both are read. Without a usable
// entry the result is empty.
std::string first_uri(const Json& file) {
    auto uris = file.find("uris");
    if (uris == file.end() || !uris->is_array() || uris->empty()) return "";
    const Json& first = uris->front();
    if (first.is_string()) return first.get<std::string>();
    return engine_text_field(first, "uri");
}

// The first source with a non-empty text wins: the torrent's own name, the first file's path, the
// info hash, then the first file's address. merge_fields() lists the status fields read here, so a
// new source has to be added there too, or the cached name goes stale.
std::string download_name_from_status(const Json& status) {
    if (!status.is_object()) return "";
    auto bittorrent = status.find("bittorrent");
    const bool is_torrent = bittorrent != status.end() && bittorrent->is_object();
    if (is_torrent) {
        auto info = bittorrent->find("info");
        if (info != bittorrent->end()) {
            std::string name = engine_text_field(*info, "name");
            if (!name.empty()) return name;
        }
    }
    auto files = status.find("files");
    const Json* first_file = nullptr;
    if (files != status.end() && files->is_array() && !files->empty() && files->front().is_object())
        first_file = &files->front();
    if (first_file) {
        std::string path = engine_text_field(*first_file, "path");
        if (!path.empty()) {
            std::string name = last_path_segment(path);
            if (!name.empty()) return name;
        }
    }
    // aria2 names a magnet link's metadata download "[METADATA]" and the info hash.
    if (is_torrent) {
        std::string hash = engine_text_field(status, "infoHash");
        if (!hash.empty()) return "[METADATA]" + hash;
    }
    if (first_file) {
        std::string uri = first_uri(*first_file);
        if (!uri.empty()) return name_from_uri(uri);
    }
    return "";
}

// 1536 gives "1.50 KiB" and a negative size counts as 0, "0.00 B".
std::string format_binary_size(long long bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes < 0 ? 0 : bytes);
    std::size_t unit = 0;
    // The second condition keeps the index inside the table: beyond TiB the number just grows, as
    // in "1024.00 TiB".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, kUnits[unit]);
    return text;
}

// Appends to `content`, so the caller passes an empty string. `reason` is written only on failure,
// and a failed read may leave the part read so far in `content`.
bool read_binary_file(const std::string& path, std::string* content, std::string* reason) {
    // The path is UTF-8 text, which a path made from a narrow string is not on Windows.
    const std::u8string text(reinterpret_cast<const char8_t*>(path.data()), path.size());
    int fd = open_for_reading(std::filesystem::path(text));
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    char buffer[64 * 1024];
    while (true) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            *reason = std::strerror(errno);
            // Closed after the reason is taken, as close() may change errno.
            close(fd);
            return false;
        }
        if (got == 0) break;
        content->append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

// The length is passed along, so zero bytes inside the data are encoded like any others. GLib
// allocates the result, which is copied and freed here.
std::string base64(const std::string& data) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string result = encoded;
    g_free(encoded);
    return result;
}

}  // namespace

// Integers come back as decimal text, so callers need not care which form the engine used. A
// missing field, a field of another type and an empty text all give "".
std::string engine_text_field(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    if (found == object.end()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_integer()) return std::to_string(found->get<long long>());
    return "";
}

ListedFigures listed_figures_of(const Json& record) {
    return {engine_text_field(record, "gid"), engine_text_field(record, "status"), engine_text_field(record, "totalLength"),
            engine_text_field(record, "completedLength"), engine_text_field(record, "downloadSpeed")};
}

// A missing or non-integer code stays 0, and an empty message gives way to the fallback, so the
// error has some text to show whenever the fallback does.
RpcError engine_fault(const Json& fault, const std::string& fallback) {
    int code = 0;
    if (auto found = fault.find("code"); found != fault.end() && found->is_number_integer()) code = found->get<int>();
    std::string message = engine_text_field(fault, "message");
    return RpcError(RpcError::Kind::engine, code, message.empty() ? fallback : message);
}

// ---------------------------------------------------------------------------------------------
// EngineDownload

EngineDownload::EngineDownload(std::shared_ptr<Aria2Client> client, Json status)
    : client_(std::move(client)), gid_(engine_text_field(status, "gid")), status_(std::move(status)) {
    // Reads from the member: the parameter has been moved from by now.
    read_figures(true);
}

// The other object's mutex is held while its fields are read; this object is still unknown to
// other threads and needs no lock. The change counter is not taken over.
EngineDownload::EngineDownload(const EngineDownload& other) {
    std::lock_guard lock(other.mutex_);
    client_ = other.client_;
    gid_ = other.gid_;
    status_ = other.status_;
    read_figures(true);
}

EngineDownload& EngineDownload::operator=(const EngineDownload& other) {
    if (this == &other) return *this;
    // Taking both mutexes in one step avoids a deadlock when one thread assigns a to b while
    // another assigns b to a. The self-assignment test above must come first, since the same mutex
    // cannot be locked twice.
    std::scoped_lock lock(mutex_, other.mutex_);
    client_ = other.client_;
    gid_ = other.gid_;
    status_ = other.status_;
    read_figures(true);
    // The counter goes up instead of being copied, so whoever remembers this object's last number
    // notices the assignment.
    ++changes_;
    return *this;
}

// Call it with the mutex held (or from a constructor) after changing status_: the getters answer
// from these cached values, which would otherwise stay old. With `name_inputs` false the name is
// left as it is, which saves working it out again when only figures moved.
void EngineDownload::read_figures(bool name_inputs) {
    status_text_ = engine_text_field(status_, "status");
    total_length_ = number_field(status_, "totalLength");
    completed_length_ = number_field(status_, "completedLength");
    download_speed_ = number_field(status_, "downloadSpeed");
    if (name_inputs) name_ = download_name_from_status(status_);
}

bool EngineDownload::status_is(std::string_view status) const {
    std::lock_guard lock(mutex_);
    return status_text_ == status;
}

// Hands out a full copy, which the caller can read without the lock while updates go on.
Json EngineDownload::raw() const {
    std::lock_guard lock(mutex_);
    return status_;
}

namespace {

// Writes each of `fields` that differs into `status`, moving the values out of a `fields`
// that is handed over. Whether anything changed; `name_inputs` tells whether a field the
// name is made of did (download_name_from_status).
template <typename Fields>
bool merge_fields(Json& status, Fields&& fields, bool& name_inputs) {
    // Fields that `fields` does not mention keep their old value in `status`: this is a merge, not
    // a replacement.
    bool changed = false;
    for (auto item : fields.items()) {
        const std::string& key = item.key();
        auto& value = item.value();
        auto held = status.find(key);
        // An equal value is not a change, so a poll that brings nothing new leaves the change
        // counter alone.
        if (held != status.end() && *held == value) continue;
        // The entry already found is reused; indexing by key is needed only for a new field, which
        // it inserts.
        Json& target = held == status.end() ? status[key] : *held;
        // The constness of the value tells the two overloads of update() apart: values of a const
        // object are copied, those of a handed-over one are moved.
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(value)>>) {
            target = value;
        } else {
            target = std::move(value);
        }
        changed = true;
        // These are the status fields the name is worked out from.
        if (key == "bittorrent" || key == "files" || key == "infoHash") name_inputs = true;
    }
    return changed;
}

}  // namespace

bool EngineDownload::update(const Json& fields) {
    // An answer of the wrong shape leaves the held status untouched.
    if (!fields.is_object()) return false;
    std::lock_guard lock(mutex_);
    return merge_locked(fields);
}

// Values that differ are moved out of `fields`, so the caller should not read it afterwards.
bool EngineDownload::update(Json&& fields) {
    if (!fields.is_object()) return false;
    std::lock_guard lock(mutex_);
    return merge_locked(std::move(fields));
}

// The caller holds mutex_. Both the cached figures and the counter follow the merge under that
// same lock, so a reader never sees new JSON with old figures.
template <typename Fields>
bool EngineDownload::merge_locked(Fields&& fields) {
    // A status that is not an object could not take fields by key, so it starts over as an empty
    // one.
    if (!status_.is_object()) status_ = Json::object();
    bool name_inputs = false;
    if (!merge_fields(status_, std::forward<Fields>(fields), name_inputs)) return false;
    read_figures(name_inputs);
    ++changes_;
    return true;
}

bool EngineDownload::update(const ListedFigures& figures) {
    std::lock_guard lock(mutex_);
    if (!status_.is_object()) status_ = Json::object();
    bool changed = false;
    // Compares the texts in place and builds a JSON value only for a field that differs. A field
    // held as a number counts as different and becomes text.
    const auto take = [&](const char* key, const std::string& text) {
        auto held = status_.find(key);
        if (held != status_.end() && held->is_string() && held->get_ref<const std::string&>() == text) return;
        status_[key] = text;
        changed = true;
    };
    // The gid in `figures` is not compared, so the caller must have matched the record to this
    // download.
    take("status", figures.status);
    take("totalLength", figures.total_length);
    take("completedLength", figures.completed_length);
    take("downloadSpeed", figures.download_speed);
    if (!changed) return false;
    // None of these four fields goes into the name.
    read_figures(false);
    ++changes_;
    return true;
}

// A caller can remember this number and compare it later to learn whether the status was touched,
// without copying the JSON.
std::uint64_t EngineDownload::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Unlike update(), this drops fields the new status lacks, and the counter goes up even when
// nothing differs.
void EngineDownload::set_status(Json status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    read_figures(true);
    ++changes_;
}

// A download built without a client can still be read; the calls that need the engine throw here.
Aria2Client& EngineDownload::engine() const {
    if (!client_)
        throw RpcError(RpcError::Kind::transport, 0, "this download has no engine connection");
    return *client_;
}

std::string EngineDownload::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::string EngineDownload::status() const {
    std::lock_guard lock(mutex_);
    return status_text_;
}

std::vector<EngineFile> EngineDownload::files() const {
    std::lock_guard lock(mutex_);
    std::vector<EngineFile> result;
    auto files = status_.find("files");
    if (files == status_.end() || !files->is_array()) return result;
    for (const Json& entry : *files) {
        if (!entry.is_object()) continue;
        EngineFile file;
        file.path = engine_text_field(entry, "path");
        file.length = number_field(entry, "length");
        file.completed_length = number_field(entry, "completedLength");
        // Anything but the text "false" counts as selected, a missing field included.
        file.selected = engine_text_field(entry, "selected") != "false";
        if (auto uris = entry.find("uris"); uris != entry.end() && uris->is_array()) {
            for (const Json& uri : *uris) {
                std::string text = uri.is_string() ? uri.get<std::string>() : engine_text_field(uri, "uri");
                if (!text.empty()) file.uris.push_back(std::move(text));
            }
        }
        result.push_back(std::move(file));
    }
    return result;
}

std::string EngineDownload::info_hash() const {
    std::lock_guard lock(mutex_);
    return engine_text_field(status_, "infoHash");
}

std::string EngineDownload::error_code() const {
    std::lock_guard lock(mutex_);
    return engine_text_field(status_, "errorCode");
}

std::string EngineDownload::error_message() const {
    std::lock_guard lock(mutex_);
    return engine_text_field(status_, "errorMessage");
}

std::string EngineDownload::dir() const {
    std::lock_guard lock(mutex_);
    return engine_text_field(status_, "dir");
}

std::string EngineDownload::following() const {
    std::lock_guard lock(mutex_);
    return engine_text_field(status_, "following");
}

// The gids of the downloads this one led to; entries that are not text are passed over and a
// missing list gives an empty result.
std::vector<std::string> EngineDownload::followed_by() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    auto list = status_.find("followedBy");
    if (list == status_.end() || !list->is_array()) return result;
    for (const Json& gid : *list)
        if (gid.is_string()) result.push_back(gid.get<std::string>());
    return result;
}

bool EngineDownload::is_torrent() const {
    std::lock_guard lock(mutex_);
    return status_.is_object() && status_.contains("bittorrent");
}

bool EngineDownload::is_metadata() const {
    std::lock_guard lock(mutex_);
    if (!status_.is_object()) return false;
    auto bittorrent = status_.find("bittorrent");
    if (bittorrent == status_.end()) return false;
    // A torrent without its "info" part is still fetching its metadata.
    if (!bittorrent->is_object() || !bittorrent->contains("info")) return true;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // It relies on name_ being up to date with status_.
    return name_.rfind("[METADATA]", 0) == 0;
}

bool EngineDownload::seeder() const {
    std::lock_guard lock(mutex_);
    if (engine_text_field(status_, "seeder") != "true") return false;
    // While the engine checks a torrent's files against its metadata it calls the torrent a
    // seeder before it knows; a seeder has all of the data.
    const std::string total = engine_text_field(status_, "totalLength");
    // Compared as texts, with "" and "0" ruled out first: with nothing known yet, both lengths may
    // be "0" and would otherwise count as complete.
    return !total.empty() && total != "0" && engine_text_field(status_, "completedLength") == total;
}

double EngineDownload::progress() const {
    std::lock_guard lock(mutex_);
    // An unknown size gives 0 instead of a division by zero; 512 of 2048 bytes gives 25.
    if (total_length_ <= 0) return 0.0;
    return static_cast<double>(completed_length_) / static_cast<double>(total_length_) * 100.0;
}

long long EngineDownload::download_speed() const {
    std::lock_guard lock(mutex_);
    return download_speed_;
}

long long EngineDownload::upload_speed() const {
    std::lock_guard lock(mutex_);
    return number_field(status_, "uploadSpeed");
}

long long EngineDownload::total_length() const {
    std::lock_guard lock(mutex_);
    return total_length_;
}

long long EngineDownload::completed_length() const {
    std::lock_guard lock(mutex_);
    return completed_length_;
}

long long EngineDownload::upload_length() const {
    std::lock_guard lock(mutex_);
    return number_field(status_, "uploadLength");
}

int EngineDownload::connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(number_field(status_, "connections"));
}

int EngineDownload::num_seeders() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(number_field(status_, "numSeeders"));
}

std::optional<std::chrono::seconds> EngineDownload::eta() const {
    std::lock_guard lock(mutex_);
    const long long speed = download_speed_;
    const long long total = total_length_;
    // A stalled download or one of unknown size has no estimate, which is not the same as an
    // estimate of 0 seconds.
    if (speed <= 0 || total <= 0) return std::nullopt;
    long long remaining = total - completed_length_;
    if (remaining < 0) remaining = 0;
    // 1001 bytes left at 500 a second give (1001 + 499) / 500 = 3 seconds.
    return std::chrono::seconds((remaining + speed - 1) / speed);  // rounded up
}

std::string EngineDownload::total_length_string() const {
    // total_length() takes the mutex itself, so it must not be held here.
    return format_binary_size(total_length());
}

std::string EngineDownload::completed_length_string() const {
    return format_binary_size(completed_length());
}

// The exchange runs without the mutex, so getters on other threads are not held up by the network.
// If the call throws, the old status stays.
void EngineDownload::refresh() {
    Json status = engine().call("aria2.tellStatus", Json::array({gid_}));
    set_status(std::move(status));
}

// The held status does not change here: status() tells the old state until a refresh or an update
// brings the new one.
void EngineDownload::pause(bool force) {
    engine().call(force ? "aria2.forcePause" : "aria2.pause", Json::array({gid_}));
}

void EngineDownload::resume() { engine().call("aria2.unpause", Json::array({gid_})); }

// Works in three steps: ask for the state, have a download that is not stopped removed and wait
// until it is, then drop the result the engine keeps. It blocks the calling thread, for about
// kRemovalWait plus the time of the calls at worst, so it does not belong on a thread that must
// stay responsive.
void EngineDownload::remove(bool force) {
    Aria2Client& client = engine();
    // The engine's current status, or nothing once it no longer knows the download.
    auto current_status = [&]() -> std::optional<std::string> {
        try {
            Json status = client.call("aria2.tellStatus", Json::array({gid_, Json::array({"status"})}));
            return engine_text_field(status, "status");
        } catch (const RpcError& error) {
            if (error.kind() == RpcError::Kind::engine) return std::nullopt;  // "GID ... is not found"
            // A broken connection says nothing about whether the download still exists, so it must
            // not be taken for "gone".
            throw;
        }
    };
    // Takes the mutex just for the local change, never across an engine call. The figures are read
    // again so that status() tells "removed" along with the JSON.
    auto mark_removed = [&] {
        std::lock_guard lock(mutex_);
        if (status_.is_object()) {
            status_["status"] = "removed";
            read_figures(false);
        }
        ++changes_;
    };

    std::optional<std::string> status = current_status();
    // The engine no longer knows the download, so there is nothing left to ask of it.
    if (!status) return mark_removed();

    if (!is_stopped_status(*status)) {
        try {
            client.call(force ? "aria2.forceRemove" : "aria2.remove", Json::array({gid_}));
        } catch (const RpcError& error) {
            // It may have stopped on its own between the two calls; the checks below tell.
            if (error.kind() != RpcError::Kind::engine) throw;
        }
        // An active download leaves the engine's active list only after its connections have
        // been closed; a waiting or paused one may be dropped at once, result and all.
        const auto deadline = std::chrono::steady_clock::now() + kRemovalWait;
        while (true) {
            status = current_status();
            if (!status) return mark_removed();
            // The state is asked before the clock is looked at, so there is at least one look.
            // Past the deadline the result is asked to be dropped all the same; if the engine
            // refuses because the download is still there, that refusal reaches the caller.
            if (is_stopped_status(*status) || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(kRemovalPoll);
        }
    }

    try {
        client.call("aria2.removeDownloadResult", Json::array({gid_}));
    } catch (const RpcError& error) {
        // Someone else removed the result meanwhile: the outcome is the same.
        if (error.kind() != RpcError::Kind::engine || current_status()) throw;
    }
    mark_removed();
}

// ---------------------------------------------------------------------------------------------
// Aria2Client

Aria2Client::Aria2Client(std::string host, std::string port, std::string secret,
                         HttpTimeouts timeouts)
    : secret_(std::move(secret)), timeouts_(timeouts) {
    while (!host.empty() && host.back() == '/') host.pop_back();
    endpoint_ = host + ":" + port + "/jsonrpc";
    // Error messages quote this form of the address instead of endpoint_.
    shown_endpoint_ = without_credentials(endpoint_);
}

std::shared_ptr<Aria2Client> Aria2Client::with_timeouts(HttpTimeouts timeouts) const {
    // Host and port are not kept apart, so the copy starts with empty ones and takes the finished
    // address over below. The grown listing page is not carried over; the copy finds its own.
    auto copy = std::shared_ptr<Aria2Client>(new Aria2Client("", "", secret_, timeouts));
    copy->endpoint_ = endpoint_;
    copy->shown_endpoint_ = shown_endpoint_;
    copy->listener_check_ = listener_check_;
    return copy;
}

std::shared_ptr<Aria2Client> Aria2Client::create(std::string host, std::string port,
                                                 std::string secret, HttpTimeouts timeouts) {
    // The client has to be owned by a shared_ptr, because the methods that build downloads call
    // shared_from_this().
    return std::shared_ptr<Aria2Client>(
        new Aria2Client(std::move(host), std::move(port), std::move(secret), timeouts));
}

// Sends the parameters as they stand; adding the token is up to the callers.
Json Aria2Client::exchange(const std::string& method, Json params) {
    return exchange_text(method, to_json_text(params));
}

Json Aria2Client::exchange_text(const std::string& method, std::string_view params_text) {
    std::string id;
    HttpResponse response = post_request(method, params_text, &id);
    return result_of_answer(response, id, method);
}

HttpResponse Aria2Client::post_request(const std::string& method, std::string_view params_text, std::string* id) {
    const ListenerCheck* check = listener_check_ ? &*listener_check_ : nullptr;
    // Asked before the request is even built, so nothing, the token included, goes out when the
    // answer is no. Without a check, or without its may_send, the request is sent.
    if (check && check->may_send && !check->may_send())
        throw RpcError(RpcError::Kind::transport, 0,
                       "cannot reach the engine at " + shown_endpoint_ +
                           ": the engine Plumo started does not hold that port");
    *id = "plumo-" + std::to_string(next_request_id.fetch_add(1));
    // The request object as to_json_text writes it, around parameters written already.
    std::string request;
    request.reserve(params_text.size() + method.size() + 64);
    request += "{\"jsonrpc\": \"2.0\", \"id\": ";
    // Writing the id and the method as JSON texts adds their quotes and any escapes.
    request += to_json_text(*id);
    request += ", \"method\": ";
    request += to_json_text(method);
    request += ", \"params\": ";
    request += params_text;
    request += '}';

    HttpResponse response = transport_.post_json(endpoint_, request, timeouts_, check);
    // This covers failures to get any HTTP answer. An answer with an error status passes and is
    // judged in result_of_answer().
    if (!response.transport_ok)
        throw RpcError(RpcError::Kind::transport, 0,
                       "cannot reach the engine at " + shown_endpoint_ + ": " +
                           response.transport_error);
    return response;
}

Json Aria2Client::result_of_answer(const HttpResponse& response, const std::string& id, const std::string& method) {
    Json answer = parse_json(response.body);
    // aria2 answers a failed call with HTTP 400 and an error object: the object says more.
    if (answer.is_object()) {
        auto error = answer.find("error");
        if (error != answer.end() && error->is_object()) {
            // Thrown ahead of the HTTP status check, which would otherwise hide the engine's own
            // message behind a bare 400.
            throw engine_fault(*error, "the engine refused " + method);
        }
    }
    if (response.status != 200)
        throw RpcError(RpcError::Kind::http_status, static_cast<int>(response.status),
                       "the engine at " + shown_endpoint_ + " answered with HTTP status " +
                           std::to_string(response.status));
    // The id has to match the one sent, so an answer meant for another request is refused.
    if (!answer.is_object() || !answer.contains("result") || engine_text_field(answer, "id") != id)
        throw RpcError(RpcError::Kind::bad_answer, 0,
                       "the engine at " + shown_endpoint_ + " sent an answer that is not JSON-RPC");
    // A listing can be large, so the result is moved out of the local answer instead of copied.
    return std::move(answer["result"]);
}

Json Aria2Client::call(const std::string& method, Json params) {
    // A single value becomes a list of one, since JSON-RPC positional parameters form an array.
    if (!params.is_array()) params = Json::array({std::move(params)});
    // aria2 expects the token as the first parameter: with secret S, [gid] becomes ["token:S",
    // gid]. Without a secret nothing is added.
    if (!secret_.empty()) params.insert(params.begin(), "token:" + secret_);
    return exchange(method, std::move(params));
}

// For methods that take no token at this level, such as aria2's system.listMethods.
Json Aria2Client::call_without_token(const std::string& method, Json params) {
    if (!params.is_array()) params = Json::array({std::move(params)});
    return exchange(method, std::move(params));
}

std::shared_ptr<EngineDownload> Aria2Client::add_uris(const std::vector<std::string>& uris,
                                                      const Json& options) {
    Json uri_list = Json::array();
    for (const auto& uri : uris) uri_list.push_back(uri);
    // All the addresses go into one download, as aria2 takes them for sources of the same file.
    Json gid = call("aria2.addUri", Json::array({uri_list, options}));
    if (!gid.is_string())
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine gave no download identifier");
    // A second exchange fetches the status. If it fails this throws, although the engine has
    // already added the download.
    return get_download(gid.get<std::string>());
}

std::string Aria2Client::add_torrent(const std::string& torrent_path, const Json& options) {
    std::string content;
    std::string reason;
    // An unreadable file is told apart from an engine failure by its own error kind, and no
    // request is sent for it.
    if (!read_binary_file(torrent_path, &content, &reason))
        throw RpcError(RpcError::Kind::local_file, 0, "cannot read " + torrent_path + ": " + reason);
    return add_torrent_content(content, options);
}

std::string Aria2Client::add_torrent_content(const std::string& torrent, const Json& options) {
    // The empty list holds the place of aria2's web-seed addresses; without it the options would
    // land in the wrong position.
    Json gid = call("aria2.addTorrent", Json::array({base64(torrent), Json::array(), options}));
    if (!gid.is_string())
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine gave no download identifier");
    return gid.get<std::string>();
}

std::vector<std::shared_ptr<EngineDownload>> Aria2Client::get_downloads() {
    std::vector<std::shared_ptr<EngineDownload>> result;
    // The downloads share ownership of the client, so it lives as long as one of them does.
    auto self = shared_from_this();
    for (Json& status : list_all_statuses()) result.push_back(std::make_shared<EngineDownload>(self, std::move(status)));
    return result;
}

std::string Aria2Client::multicall_entry_text(const std::string& method, Json params) const {
    // In a multicall aria2 checks the token of the inner calls, so it goes into the entry and not
    // into the outer parameters.
    if (!secret_.empty()) params.insert(params.begin(), "token:" + secret_);
    return to_json_text(Json{{"methodName", method}, {"params", std::move(params)}});
}

namespace {

// system.multicall's parameters around its calls, written and joined already.
std::string multicall_params(std::string_view joined_entries) {
    std::string params;
    params.reserve(joined_entries.size() + 4);
    // The outer brackets are the parameter list, the inner ones its single parameter, the list of
    // calls: entries A and B give [[A, B]].
    params += "[[";
    params += joined_entries;
    params += "]]";
    return params;
}

}  // namespace

std::string Aria2Client::joined_entries_text(const std::vector<std::pair<std::string, Json>>& calls) const {
    std::string joined;
    for (const auto& [method, call_params] : calls) {
        if (!joined.empty()) joined += ", ";
        joined += multicall_entry_text(method, call_params);
    }
    return joined;
}

Json Aria2Client::multicall(const std::vector<std::pair<std::string, Json>>& calls) {
    return multicall_text(joined_entries_text(calls), calls.size());
}

Json Aria2Client::multicall_text(std::string_view joined_entries, std::size_t count) {
    Json answers = exchange_text("system.multicall", multicall_params(joined_entries));
    // Answers are matched to calls by position, so the counts must agree. A call the engine
    // refused does not throw here: its place holds a fault object, which the caller has to look
    // for.
    if (!answers.is_array() || answers.size() != count)
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no answer to each of its calls");
    return answers;
}

namespace {

// Has to agree with the number of calls listing_calls() makes; fills_page() also relies on their
// order.
constexpr std::size_t kListingCalls = 3;
// The waiting and stopped downloads asked in one exchange at first. A list that fills its
// page is asked again, whole, with twice the page: one exchange is the engine's state at one
// moment, so nothing is missed or counted twice between pages.
constexpr std::size_t kFirstListingPage = 1000;

// The listing's three calls, with `keys` when it is a list of field names, and `page`
// entries at most of the waiting and of the stopped downloads.
std::vector<std::pair<std::string, Json>> listing_calls(const Json& keys, std::size_t page) {
    // The active list takes no range, while the other two take an offset and a count. The field
    // names come last: a page of 1000 gives [0, 1000, keys].
    Json active = Json::array();
    Json waiting = Json::array({0, page});
    Json stopped = Json::array({0, page});
    if (keys.is_array()) {
        for (Json* params : {&active, &waiting, &stopped}) params->push_back(keys);
    }
    return {{"aria2.tellActive", std::move(active)},
            {"aria2.tellWaiting", std::move(waiting)},
            {"aria2.tellStopped", std::move(stopped)}};
}

// Whether a listing whose calls held `per_call` entries filled a page of `page`.
bool fills_page(const std::vector<std::size_t>& per_call, std::size_t page) {
    // Entry 0, the active list, has no page. A list of exactly `page` entries counts as full,
    // since there may be more behind it; at worst that costs one exchange too many.
    return per_call.size() == kListingCalls && (per_call[1] >= page || per_call[2] >= page);
}

// The listing's answers as `exchange` gets them, any answer of the wrong shape told as such.
template <typename Exchange>
Json listing_answers(Exchange exchange) {
    try {
        return exchange();
    } catch (const RpcError& error) {
        // Connection failures and refusals by the engine keep their own message; just the wording
        // of a misshapen answer is changed.
        if (error.kind() != RpcError::Kind::bad_answer) throw;
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no list of downloads");
    }
}

// The statuses of a listing's answers, in order; each answer is the call's result wrapped in a
// list of one, or a fault object. With `per_call`: how many each call's list held.
std::vector<Json> statuses_of_listing(Json& answers, std::vector<std::size_t>* per_call = nullptr) {
    if (!answers.is_array() || answers.size() != kListingCalls)
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no list of downloads");
    std::vector<Json> result;
    if (per_call) per_call->clear();
    for (Json& answer : answers) {
        // One refused call fails the listing as a whole, because a partial list would make the
        // downloads missing from it look gone.
        if (answer.is_object()) throw engine_fault(answer, "the engine refused to list its downloads");
        if (!answer.is_array() || answer.size() != 1 || !answer[0].is_array())
            throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no list of downloads");
        if (per_call) per_call->push_back(answer[0].size());
        // The statuses are moved out, so `answers` holds empty shells afterwards.
        for (Json& status : answer[0]) result.push_back(std::move(status));
    }
    return result;
}

}  // namespace

// The stored page counts only once it has grown past the first size.
std::size_t Aria2Client::listing_page() const { return std::max(listing_page_.load(), kFirstListingPage); }

void Aria2Client::grow_listing_page(std::size_t filled) {
    std::size_t page = listing_page_.load();
    // A failed exchange loads the current value into `page`, so the loop ends as soon as another
    // thread has grown it far enough. A filled page of 1000 makes it 2000, and the page never
    // shrinks.
    while (page < filled * 2 && !listing_page_.compare_exchange_weak(page, filled * 2)) {
    }
}

// With 1500 stopped downloads, the first round fills its page of 1000 and is thrown away; the
// second asks for 2000, gets all 1500 and returns. The grown page is kept, so later listings need
// one round.
std::vector<Json> Aria2Client::list_all_statuses(const Json& keys) {
    for (;;) {
        const std::size_t page = listing_page();
        Json answers = listing_answers([&] { return multicall(listing_calls(keys, page)); });
        std::vector<std::size_t> per_call;
        std::vector<Json> statuses = statuses_of_listing(answers, &per_call);
        if (!fills_page(per_call, page)) return statuses;
        grow_listing_page(page);
    }
}

std::vector<GidAndStatus> Aria2Client::list_gids_and_statuses() {
    for (;;) {
        const std::size_t page = listing_page();
        std::string id;
        const HttpResponse response = post_request(
            "system.multicall", multicall_params(joined_entries_text(listing_calls(gid_and_status_keys(), page))), &id);
        std::vector<std::size_t> per_call;
        std::optional<std::vector<GidAndStatus>> listed;
        // The usual answer is scanned straight from its text, without building JSON for a long
        // list. Whenever the scan gives nothing, the slower reading below decides.
        if (response.status == 200) listed = scan_listing(response.body, id, kListingCalls, &per_call);
        if (!listed) {
            // Any other answer is read as every answer is, which tells what is wrong with it.
            Json answers = listing_answers([&] { return result_of_answer(response, id, "system.multicall"); });
            listed.emplace();
            // This clears `per_call` first, so counts left by an abandoned scan do not reach the
            // page test.
            for (const Json& status : statuses_of_listing(answers, &per_call)) {
                listed->push_back({engine_text_field(status, "gid"), engine_text_field(status, "status")});
            }
        }
        if (!fills_page(per_call, page)) return std::move(*listed);
        grow_listing_page(page);
    }
}

std::vector<ListedFigures> Aria2Client::list_active_figures() {
    // In a system.multicall of one, the shape the listing's reading takes.
    std::string id;
    const HttpResponse response = post_request(
        "system.multicall",
        multicall_params(multicall_entry_text("aria2.tellActive", Json::array({listed_figures_keys()}))), &id);
    if (response.status == 200) {
        // Active downloads come without a page, so no second round is needed here, unlike in the
        // full listings.
        if (auto listed = scan_listed_figures(response.body, id, 1)) return std::move(*listed);
    }
    // Any other answer is read as every answer is, which tells what is wrong with it.
    Json answers = result_of_answer(response, id, "system.multicall");
    if (!answers.is_array() || answers.size() != 1)
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no list of downloads");
    // A refusal of the inner call arrives as an object inside a successful answer, so
    // result_of_answer() does not catch it.
    if (answers[0].is_object()) throw engine_fault(answers[0], "the engine refused to list its downloads");
    if (!answers[0].is_array() || answers[0].size() != 1 || !answers[0][0].is_array())
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no list of downloads");
    std::vector<ListedFigures> listed;
    for (const Json& status : answers[0][0]) listed.push_back(listed_figures_of(status));
    return listed;
}

// With `keys`, the downloads hold just the fields asked for; getters of other fields then read as
// empty or 0.
std::vector<std::shared_ptr<EngineDownload>> Aria2Client::get_all_downloads(const Json& keys) {
    std::vector<std::shared_ptr<EngineDownload>> result;
    auto self = shared_from_this();
    for (Json& status : list_all_statuses(keys)) result.push_back(std::make_shared<EngineDownload>(self, std::move(status)));
    return result;
}

std::shared_ptr<EngineDownload> Aria2Client::get_download(const std::string& gid) {
    Json status = call("aria2.tellStatus", Json::array({gid}));
    // An answer without a status object would build a download with an empty gid, so it is refused
    // here.
    if (!status.is_object())
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no status for " + gid);
    return std::make_shared<EngineDownload>(shared_from_this(), std::move(status));
}

// Returning means that the engine took the order, not that it has ended.
void Aria2Client::shutdown(bool force) { call(force ? "aria2.forceShutdown" : "aria2.shutdown"); }

Json Aria2Client::global_options() { return call("aria2.getGlobalOption"); }

std::string Aria2Client::version() {
    Json answer = call("aria2.getVersion");
    std::string version = engine_text_field(answer, "version");
    // A missing version and an empty one both count as a bad answer, so the caller never gets an
    // empty text.
    if (version.empty())
        throw RpcError(RpcError::Kind::bad_answer, 0, "the engine did not tell its version");
    return version;
}

}  // namespace plumo
